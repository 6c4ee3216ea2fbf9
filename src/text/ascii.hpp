#pragma once
// ASCII case, for protocol words (header names, media types, charsets, host names): A-Z and a-z only,
// whatever the locale; every other byte, UTF-8 included, is left as it is.
#include <boost/beast/core/string.hpp>
#include <string>
#include <string_view>

namespace vyrel {

// Equal but for ASCII case: Beast's, which consults no locale.
using boost::beast::iequals;

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace vyrel
