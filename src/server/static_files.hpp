#pragma once
// Files served unchanged from one folder, with nothing outside it ever reachable.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyrel {

// The Content-Type for a file name, by its extension; "application/octet-stream" when unknown.
std::string content_type_for(const std::filesystem::path& file);

// The file that `relative` (a decoded URL path below the folder, without leading "/") names inside
// `root`, or nullopt when it names no regular file there: "..", ".", empty or absolute segments,
// backslashes, drive letters, NUL bytes and symbolic links that lead out of `root` all count as none.
std::optional<std::filesystem::path> resolve_static_file(const std::filesystem::path& root,
                                                         std::string_view relative);

}  // namespace vyrel
