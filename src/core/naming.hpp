#pragma once
// Received-file naming: turning a sender's name into a safe, unique file name in the save folder.
//
// All functions are pure (core/unique_names tests which names are taken).
// Text is UTF-8 throughout. Bytes that are not valid UTF-8 are replaced by U+FFFD (one per maximal
// ill-formed subsequence, the Unicode-recommended practice), so every returned name is valid UTF-8.
//
// Both rule sets can be selected explicitly so that the Windows rules are testable on Linux; the
// default is the rule set of the platform the program is built for.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/work_area.hpp"

namespace vyrel {

enum class NameRules {
    posix,    // a name is at most 255 bytes of UTF-8
    windows,  // at most 255 UTF-16 units; no trailing dots or spaces; no device names (CON, COM1, ...)
};

#ifdef _WIN32
inline constexpr NameRules NATIVE_NAME_RULES = NameRules::windows;
#else
inline constexpr NameRules NATIVE_NAME_RULES = NameRules::posix;
#endif

// Longest file name the file system takes: bytes (posix) or UTF-16 units (windows).
inline constexpr std::size_t MAX_NAME_LENGTH = 255;

// Returned for an empty input, and when cleaning leaves nothing usable.
inline constexpr std::string_view EMPTY_NAME_FALLBACK = "file";
inline constexpr std::string_view CLEANED_NAME_FALLBACK = "vyrel_file";

// Whether `name` is one the program keeps for itself in a save folder: the work area's folder
// (UPLOAD_WORK_FOLDER, core/work_area.hpp), the one name it keeps there, in any
// letter case (a file system that ignores case takes them all for the folder, and to the user they
// are the same name). The free-name choice counts it as taken.
bool is_reserved_name(std::string_view name);

// The cleaned final path component of a sender's name; never empty, never "." or "..", within
// MAX_NAME_LENGTH. Path prefixes and separators follow Windows rules under both rule sets.
std::string sanitize_filename(std::string_view filename, NameRules rules = NATIVE_NAME_RULES);

// The extension a content type suggests (".heic", ".jpg", ".png", ".mov", ".mp4", ".pdf"), or "".
std::string guess_extension(std::string_view content_type);

// The save's extension step: a cleaned name without any "." gets guess_extension(content_type)
// appended; other names, and an empty content type, leave the name as it is. The stem is shortened
// when needed so the result stays within MAX_NAME_LENGTH.
std::string add_guessed_extension(std::string_view name, std::string_view content_type,
                                  NameRules rules = NATIVE_NAME_RULES);

// Stem and suffix of a name: leading dots belong to the stem; the suffix runs from the last dot
// after them to the end, dot included ("a." has the suffix "."). No such dot: all stem.
struct NameParts {
    std::string stem;
    std::string suffix;
};
NameParts split_stem_suffix(std::string_view name);

// The name within `limit` units of the file system (name_length): the stem gives way first, and the
// suffix is kept whole as long as one character of the stem still fits beside it; whole code points
// only.
std::string shorten_name(std::string_view name, std::size_t limit, NameRules rules = NATIVE_NAME_RULES);

// The k-th name to try for a cleaned name: n == 0 is the name itself, n >= 1 is "{stem}_{n}{suffix}".
// The stem is shortened when needed so that every candidate stays within MAX_NAME_LENGTH (a suffix
// too long to leave room for the number is not kept apart: the number then ends the name). Numbered
// candidates never repeat the name itself nor one another.
std::string candidate_name(std::string_view name, std::uint64_t n, NameRules rules = NATIVE_NAME_RULES);

// target_dir joined with candidate_name(name, n).
std::filesystem::path candidate_filepath(const std::filesystem::path& target_dir, std::string_view name,
                                         std::uint64_t n, NameRules rules = NATIVE_NAME_RULES);

// A name's suffix lower-cased, dot included ("IMG.HEIC" -> ".heic"); empty when it has none.
std::string file_extension(std::string_view name);

// The length that the rule set's file system counts: UTF-8 bytes (posix) or UTF-16 units (windows).
std::size_t name_length(std::string_view name, NameRules rules);

}  // namespace vyrel
