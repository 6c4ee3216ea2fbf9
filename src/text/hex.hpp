#pragma once
// Bytes written as hexadecimal digits, and digits read back: the one place that knows the digits.
#include <span>
#include <string>

namespace vyrel {

enum class HexCase { lower, upper };

// The digit for a value from 0 to 15.
constexpr char hex_digit(unsigned value, HexCase letters = HexCase::lower) {
    constexpr char LOWER[] = "0123456789abcdef";
    constexpr char UPPER[] = "0123456789ABCDEF";
    return (letters == HexCase::lower ? LOWER : UPPER)[value & 0x0F];
}

// Two digits per byte, the high half first.
inline void append_hex(std::string& out, unsigned char byte, HexCase letters = HexCase::lower) {
    out.push_back(hex_digit(byte >> 4, letters));
    out.push_back(hex_digit(byte & 0x0F, letters));
}

inline std::string to_hex(std::span<const unsigned char> bytes, HexCase letters = HexCase::lower) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) append_hex(text, byte, letters);
    return text;
}

// The value of one digit in either case, 0 to 15; -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The same, taking only the letters of one case.
constexpr int hex_digit_value(char c, HexCase letters) {
    const bool other_case = letters == HexCase::lower ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
    return other_case ? -1 : hex_digit_value(c);
}

}  // namespace vyrel
