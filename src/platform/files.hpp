#pragma once
// Files the program writes: created exclusively, so nothing ever overwrites an existing file.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace vyrel::platform {

// Creates `path` for writing, failing (with std::errc::file_exists) if anything already exists there,
// a dangling link included. The stream is unbuffered: callers write large pieces. nullptr on failure.
std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& ec);

// The local calendar time of a moment.
std::tm local_time(std::time_t moment);

}  // namespace vyrel::platform
