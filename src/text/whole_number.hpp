#pragma once
// Whole numbers as people type them, in a settings file or on the command line.
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace vyrel {

// A decimal whole number: blanks around it, an optional sign, then digits only. nullopt for anything
// else. A number too large to hold comes back as the nearest one that can be held, so it still falls
// outside any range the caller checks.
inline std::optional<long long> parse_whole_number(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    constexpr auto LARGEST = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    unsigned long long magnitude = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), magnitude).ec != std::errc{} ||
        magnitude > LARGEST) {
        magnitude = LARGEST;
    }
    const auto number = static_cast<long long>(magnitude);
    return negative ? -number : number;
}

}  // namespace vyrel
