#pragma once
// Paths to and from UTF-8 text, the one encoding of every text in the program.
#include <filesystem>
#include <string>
#include <string_view>

namespace vyrel {

// Where the native encoding is UTF-16 (Windows) the conversion throws on malformed input; these fall
// back to a byte-wise conversion instead, so a strange name never throws.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace vyrel
