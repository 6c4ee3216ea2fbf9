#pragma once
// Facts about this computer and this process.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vyrel::platform {

// The program's arguments after its own name, in UTF-8. Linux: argv as given. Windows: taken from
// the wide command line, since argv is in the ANSI code page and loses what it cannot spell.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The user's home folder (Windows: the profile folder; Linux: $HOME, then the password database).
std::filesystem::path home_dir();

// The folder of the running executable, with symbolic links resolved.
std::filesystem::path executable_dir();

// The computer's host name as the system reports it; empty when it cannot be had.
std::string host_name();

// True when a desktop session (a display) is there for a window and a tray icon.
bool desktop_session_available();

// Lifts this process's limit of open files (sockets included) to the most the system allows it, so that
// many idle or slow clients cannot use up the descriptors that a real upload needs. Silently keeps the
// old limit when it cannot be changed.
void raise_open_file_limit();
// The most files (sockets included) this process may have open now; the largest std::size_t where
// the system sets no such limit.
std::size_t open_file_limit();

// Hands the memory the allocator keeps free back to the system (after a crowd of forms, say, whose
// buffers would otherwise stay in the process's free lists). Any thread; takes a moment on a large heap.
void release_free_memory();

// The value of an environment variable, when set.
std::optional<std::string> environment_variable(const char* name);

}  // namespace vyrel::platform

namespace vyrel::platform {

// The first executable file called `name` in the folders of `search_path`, a list in the PATH
// variable's form; without one, the PATH of this process. Windows also tries the PATHEXT
// extensions. Empty entries are skipped rather than taken as the current folder, so a program is
// never picked up from wherever we happen to run.
std::optional<std::filesystem::path> find_on_path(const std::string& name,
                                                  const std::optional<std::string>& search_path = {});

// Lets everyone who may read the file also run it (Linux: chmod +x within the read bits; Windows:
// nothing to do). False, with `ec` set, when the permissions cannot be changed.
bool make_executable(const std::filesystem::path& path, std::error_code& ec);

}  // namespace vyrel::platform
