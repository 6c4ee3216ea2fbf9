#include "server/byte_range.hpp"

#include <charconv>
#include <optional>

#include "text/ascii.hpp"

namespace vyrel::http {
namespace {

std::string_view without_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only; nullopt for anything else or a number past 64 bits.
std::optional<std::uint64_t> digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

RangeWanted read_range(std::string_view header, std::uint64_t size) {
    using Answer = RangeWanted::Answer;
    RangeWanted wanted;
    header = without_blanks(header);
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !iequals(without_blanks(header.substr(0, equals)), "bytes"))
        return wanted;
    const auto bounds = without_blanks(header.substr(equals + 1));  // "first-last", "first-", "-count"
    const auto dash = bounds.find('-');
    if (dash == std::string_view::npos || bounds.find(',') != std::string_view::npos) return wanted;
    const auto first_text = bounds.substr(0, dash);
    const auto last_text = bounds.substr(dash + 1);
    if (first_text.empty()) {  // "-N": the last N bytes
        const auto suffix = digits(last_text);
        if (!suffix) return wanted;
        if (*suffix == 0 || size == 0) return {Answer::unsatisfiable, {}};
        const auto length = std::min(*suffix, size);
        return {Answer::part, {size - length, length}};
    }
    const auto first = digits(first_text);
    const auto last = last_text.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : digits(last_text);
    if (!first || !last || *last < *first) return wanted;
    if (*first >= size) return {Answer::unsatisfiable, {}};
    const auto end = std::min(*last, size - 1);
    return {Answer::part, {*first, end - *first + 1}};
}

}  // namespace vyrel::http
