#pragma once
// The save folder's work area: the hidden folder where every upload's bytes wait until they are
// whole. It lies in the save folder itself, so a finished file reaches its name by a rename on the
// same file system, never by a copy. Nothing there is a received file, and it goes as soon as it is
// empty, so that the save folder is left as the user had it.
//   .{16 hex digits}.vyrel-save   a raw upload's or a form part's bytes
//   .{name}.vyrel-part / .vyrel-json / .vyrel-jnew   a resumable upload, its journal and its draft
#include <filesystem>
#include <string>
#include <string_view>

namespace vyrel {

inline constexpr std::string_view UPLOAD_WORK_FOLDER = ".vyrel-work";
inline constexpr std::string_view SAVE_WORK_SUFFIX = ".vyrel-save";

// The work folder of a save folder.
std::filesystem::path upload_work_folder(const std::filesystem::path& save_folder);

// A new name for a save's bytes: "." + 16 random hex digits + SAVE_WORK_SUFFIX. Empty when the
// system has no random numbers to give.
std::string new_save_work_name();

// Removes the work folder once nothing is in it. A folder of any other name is left alone.
void remove_work_folder_if_empty(const std::filesystem::path& work_folder);

}  // namespace vyrel
