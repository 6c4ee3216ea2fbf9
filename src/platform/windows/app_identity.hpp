#pragma once
// How Windows knows this program by name: the application user model id, which an unpackaged
// program makes known through a Start-menu shortcut that carries it. Toasts are shown under that id.
#include <filesystem>
#include <string>

namespace vyrel::platform::windows {

// Makes sure that `shortcut` is a shell link to `target` carrying System.AppUserModel.ID
// `app_id`: created when missing, written again when it points elsewhere or carries another id.
// Returns true when the file was written, false when it was right already. Throws
// std::runtime_error with the system's description when it cannot be read or written.
bool ensure_app_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                         const std::string& app_id);

// The user's Start-menu programs folder (FOLDERID_Programs).
std::filesystem::path start_menu_programs_dir();

}  // namespace vyrel::platform::windows
