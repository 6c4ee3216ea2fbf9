#pragma once
// The two texts a file record shows beside its name: its size and its category.
#include <cstdint>
#include <string>
#include <string_view>

namespace vyrel {

// "512 B", "1.5 KB", "1024.0 KB", "4.66 GB": units of 1024, correctly rounded, ties to even.
std::string format_size(std::uint64_t size_bytes);

// "photo", "video", "document", "audio", "archive" or "other", for an extension with or without
// its leading dot(s), in any case.
std::string get_file_category(std::string_view extension);

}  // namespace vyrel
