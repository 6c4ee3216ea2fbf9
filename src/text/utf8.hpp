#pragma once
// UTF-8, the one text encoding inside the program, and the repair of bytes that are not UTF-8.
#include <string>
#include <string_view>

namespace vyrel {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// Decodes UTF-8, replacing each maximal ill-formed subsequence by U+FFFD (the Unicode-recommended
// practice), so "\xE2\x82" (a truncated euro sign) is one replacement and "\xC0\xAF" (an overlong
// slash) is two; no character can sneak in through a malformed sequence.
std::u32string decode_utf8(std::string_view in);

void append_utf8(std::string& out, char32_t cp);
std::string encode_utf8(std::u32string_view in);

// True when `bytes` is well-formed UTF-8 throughout: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.
bool is_valid_utf8(std::string_view bytes);

// The text with every ill-formed sequence replaced as decode_utf8 does: valid UTF-8 whatever came in.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace vyrel
