#pragma once
// Facts about this computer and this process.
#include <filesystem>
#include <optional>
#include <string>

namespace vyrel::platform {

// The user's home folder (Windows: the profile folder; Linux: $HOME, then the password database).
std::filesystem::path home_dir();

// The folder of the running executable, with symbolic links resolved.
std::filesystem::path executable_dir();

// The computer's host name as the system reports it; empty when it cannot be had.
std::string host_name();

// True when a desktop session (a display) is there for a window and a tray icon.
bool desktop_session_available();

// The value of an environment variable, when set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace vyrel::platform
