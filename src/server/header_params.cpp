#include "server/header_params.hpp"

#include <cstddef>
#include <utility>

#include "text/ascii.hpp"
#include "text/hex.hpp"

namespace vyrel {
namespace {

bool is_ows(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::vector<HeaderParam>> parse_header_params(std::string_view s) {
    std::vector<HeaderParam> params;
    std::size_t pos = 0;
    const auto skip_ows = [&] {
        while (pos < s.size() && is_ows(s[pos])) ++pos;
    };
    while (true) {
        skip_ows();
        if (pos == s.size()) break;
        if (s[pos] != ';') return std::nullopt;
        ++pos;
        skip_ows();
        if (pos == s.size()) break;
        if (s[pos] == ';') continue;
        const std::size_t key_start = pos;
        while (pos < s.size() && s[pos] != '=' && s[pos] != ';' && !is_ows(s[pos])) ++pos;
        HeaderParam param;
        param.key = std::string(s.substr(key_start, pos - key_start));
        skip_ows();
        if (pos == s.size() || s[pos] != '=') continue;  // a bare key: nothing to keep
        ++pos;
        skip_ows();
        if (pos < s.size() && s[pos] == '"') {
            ++pos;
            bool closed = false;
            while (pos < s.size()) {
                const char c = s[pos];
                if (c == '\\' && pos + 1 < s.size() && (s[pos + 1] == '"' || s[pos + 1] == '\\')) {
                    param.value += s[pos + 1];
                    pos += 2;
                } else if (c == '"') {
                    closed = true;
                    ++pos;
                    break;
                } else {
                    param.value += c;
                    ++pos;
                }
            }
            if (!closed) return std::nullopt;
            param.quoted = true;
        } else {
            const std::size_t value_start = pos;
            while (pos < s.size() && s[pos] != ';' && !is_ows(s[pos])) ++pos;
            param.value = std::string(s.substr(value_start, pos - value_start));
        }
        params.push_back(std::move(param));
    }
    return params;
}

const HeaderParam* find_header_param(const std::vector<HeaderParam>& params, std::string_view key) {
    for (const auto& p : params)
        if (iequals(p.key, key)) return &p;
    return nullptr;
}

std::string decode_form_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_digit_value(s[i + 1]);
            const int lo = hex_digit_value(s[i + 2]);
            const int value = hi * 16 + lo;
            if (hi >= 0 && lo >= 0 && (value == 0x22 || value == 0x0D || value == 0x0A)) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::optional<std::string> decode_extended_value(std::string_view s) {
    const std::size_t q1 = s.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    const std::size_t q2 = s.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    const std::string_view charset = s.substr(0, q1);
    const bool latin1 = iequals(charset, "iso-8859-1");
    if (!latin1 && !iequals(charset, "utf-8")) return std::nullopt;
    std::string out;
    for (std::size_t i = q2 + 1; i < s.size(); ++i) {
        unsigned char byte = static_cast<unsigned char>(s[i]);
        if (byte == '%') {
            if (i + 2 >= s.size()) return std::nullopt;
            const int hi = hex_digit_value(s[i + 1]);
            const int lo = hex_digit_value(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            byte = static_cast<unsigned char>(hi * 16 + lo);
            i += 2;
        }
        if (latin1 && byte >= 0x80) {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace vyrel
