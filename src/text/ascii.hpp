#pragma once
// ASCII case, for protocol words (header names, media types, charsets, host names): A-Z and a-z only,
// whatever the locale; every other byte, UTF-8 included, is left as it is.
#include <cstddef>
#include <string>
#include <string_view>

namespace vyrel {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for ASCII case. Our own: Boost 1.81's beast::iequals reads one byte past the end of both
// texts when they differ only in case at the last byte (the fuzzer found it).
constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

}  // namespace vyrel
