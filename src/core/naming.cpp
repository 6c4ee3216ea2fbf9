// How received files are named: see naming.hpp for the rules each function follows.
#include "core/naming.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "text/utf8.hpp"

namespace vyrel {
namespace {

// "_" and the longest decimal std::uint64_t.
constexpr std::size_t MAX_NUMBER_MARK_LENGTH = 21;

// ---- Character classes ----------------------------------------------------------------------------

// The White_Space property of the Unicode character database.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

bool is_forbidden(char32_t c) {
    constexpr std::u32string_view FORBIDDEN = U"<>:\"/\\|?*";
    return FORBIDDEN.find(c) != std::u32string_view::npos;
}

// Control characters no file system wants, and the explicit bidirectional controls, with which a name
// such as "photo\u202Egpj.exe" would be shown as "photoexe.jpg".
bool is_unwanted(char32_t c) {
    return c <= 0x1F || c == 0x7F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// ---- Lower-casing ---------------------------------------------------------------------------------

// Simple lower-case mappings (Unicode 14), as runs: every stride-th code point from first to last maps
// to itself plus delta; U+0130 is handled apart. Written by scripts/generate-lower-case-table.py from
// Python's Unicode data: `--check` says whether this table is the one it writes, `--write` replaces it.
struct LowerRun {
    char32_t first;
    char32_t last;
    std::uint8_t stride;
    std::int32_t delta;
};

constexpr LowerRun LOWER_RUNS[] = {
    {0x0041, 0x005A, 1, 32},     {0x00C0, 0x00D6, 1, 32},     {0x00D8, 0x00DE, 1, 32},
    {0x0100, 0x012E, 2, 1},      {0x0132, 0x0136, 2, 1},      {0x0139, 0x0147, 2, 1},
    {0x014A, 0x0176, 2, 1},      {0x0178, 0x0178, 1, -121},   {0x0179, 0x017D, 2, 1},
    {0x0181, 0x0181, 1, 210},    {0x0182, 0x0184, 2, 1},      {0x0186, 0x0186, 1, 206},
    {0x0187, 0x0187, 1, 1},      {0x0189, 0x018A, 1, 205},    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 1, 79},     {0x018F, 0x018F, 1, 202},    {0x0190, 0x0190, 1, 203},
    {0x0191, 0x0191, 1, 1},      {0x0193, 0x0193, 1, 205},    {0x0194, 0x0194, 1, 207},
    {0x0196, 0x0196, 1, 211},    {0x0197, 0x0197, 1, 209},    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 1, 211},    {0x019D, 0x019D, 1, 213},    {0x019F, 0x019F, 1, 214},
    {0x01A0, 0x01A4, 2, 1},      {0x01A6, 0x01A6, 1, 218},    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 1, 218},    {0x01AC, 0x01AC, 1, 1},      {0x01AE, 0x01AE, 1, 218},
    {0x01AF, 0x01AF, 1, 1},      {0x01B1, 0x01B2, 1, 217},    {0x01B3, 0x01B5, 2, 1},
    {0x01B7, 0x01B7, 1, 219},    {0x01B8, 0x01B8, 1, 1},      {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 1, 2},      {0x01C5, 0x01C5, 1, 1},      {0x01C7, 0x01C7, 1, 2},
    {0x01C8, 0x01C8, 1, 1},      {0x01CA, 0x01CA, 1, 2},      {0x01CB, 0x01DB, 2, 1},
    {0x01DE, 0x01EE, 2, 1},      {0x01F1, 0x01F1, 1, 2},      {0x01F2, 0x01F4, 2, 1},
    {0x01F6, 0x01F6, 1, -97},    {0x01F7, 0x01F7, 1, -56},    {0x01F8, 0x021E, 2, 1},
    {0x0220, 0x0220, 1, -130},   {0x0222, 0x0232, 2, 1},      {0x023A, 0x023A, 1, 10795},
    {0x023B, 0x023B, 1, 1},      {0x023D, 0x023D, 1, -163},   {0x023E, 0x023E, 1, 10792},
    {0x0241, 0x0241, 1, 1},      {0x0243, 0x0243, 1, -195},   {0x0244, 0x0244, 1, 69},
    {0x0245, 0x0245, 1, 71},     {0x0246, 0x024E, 2, 1},      {0x0370, 0x0372, 2, 1},
    {0x0376, 0x0376, 1, 1},      {0x037F, 0x037F, 1, 116},    {0x0386, 0x0386, 1, 38},
    {0x0388, 0x038A, 1, 37},     {0x038C, 0x038C, 1, 64},     {0x038E, 0x038F, 1, 63},
    {0x0391, 0x03A1, 1, 32},     {0x03A3, 0x03AB, 1, 32},     {0x03CF, 0x03CF, 1, 8},
    {0x03D8, 0x03EE, 2, 1},      {0x03F4, 0x03F4, 1, -60},    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, 1, -7},     {0x03FA, 0x03FA, 1, 1},      {0x03FD, 0x03FF, 1, -130},
    {0x0400, 0x040F, 1, 80},     {0x0410, 0x042F, 1, 32},     {0x0460, 0x0480, 2, 1},
    {0x048A, 0x04BE, 2, 1},      {0x04C0, 0x04C0, 1, 15},     {0x04C1, 0x04CD, 2, 1},
    {0x04D0, 0x052E, 2, 1},      {0x0531, 0x0556, 1, 48},     {0x10A0, 0x10C5, 1, 7264},
    {0x10C7, 0x10C7, 1, 7264},   {0x10CD, 0x10CD, 1, 7264},   {0x13A0, 0x13EF, 1, 38864},
    {0x13F0, 0x13F5, 1, 8},      {0x1C90, 0x1CBA, 1, -3008},  {0x1CBD, 0x1CBF, 1, -3008},
    {0x1E00, 0x1E94, 2, 1},      {0x1E9E, 0x1E9E, 1, -7615},  {0x1EA0, 0x1EFE, 2, 1},
    {0x1F08, 0x1F0F, 1, -8},     {0x1F18, 0x1F1D, 1, -8},     {0x1F28, 0x1F2F, 1, -8},
    {0x1F38, 0x1F3F, 1, -8},     {0x1F48, 0x1F4D, 1, -8},     {0x1F59, 0x1F5F, 2, -8},
    {0x1F68, 0x1F6F, 1, -8},     {0x1F88, 0x1F8F, 1, -8},     {0x1F98, 0x1F9F, 1, -8},
    {0x1FA8, 0x1FAF, 1, -8},     {0x1FB8, 0x1FB9, 1, -8},     {0x1FBA, 0x1FBB, 1, -74},
    {0x1FBC, 0x1FBC, 1, -9},     {0x1FC8, 0x1FCB, 1, -86},    {0x1FCC, 0x1FCC, 1, -9},
    {0x1FD8, 0x1FD9, 1, -8},     {0x1FDA, 0x1FDB, 1, -100},   {0x1FE8, 0x1FE9, 1, -8},
    {0x1FEA, 0x1FEB, 1, -112},   {0x1FEC, 0x1FEC, 1, -7},     {0x1FF8, 0x1FF9, 1, -128},
    {0x1FFA, 0x1FFB, 1, -126},   {0x1FFC, 0x1FFC, 1, -9},     {0x2126, 0x2126, 1, -7517},
    {0x212A, 0x212A, 1, -8383},  {0x212B, 0x212B, 1, -8262},  {0x2132, 0x2132, 1, 28},
    {0x2160, 0x216F, 1, 16},     {0x2183, 0x2183, 1, 1},      {0x24B6, 0x24CF, 1, 26},
    {0x2C00, 0x2C2F, 1, 48},     {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, 1, -10743},
    {0x2C63, 0x2C63, 1, -3814},  {0x2C64, 0x2C64, 1, -10727}, {0x2C67, 0x2C6B, 2, 1},
    {0x2C6D, 0x2C6D, 1, -10780}, {0x2C6E, 0x2C6E, 1, -10749}, {0x2C6F, 0x2C6F, 1, -10783},
    {0x2C70, 0x2C70, 1, -10782}, {0x2C72, 0x2C72, 1, 1},      {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, 1, -10815}, {0x2C80, 0x2CE2, 2, 1},      {0x2CEB, 0x2CED, 2, 1},
    {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 2, 1},      {0xA680, 0xA69A, 2, 1},
    {0xA722, 0xA72E, 2, 1},      {0xA732, 0xA76E, 2, 1},      {0xA779, 0xA77B, 2, 1},
    {0xA77D, 0xA77D, 1, -35332}, {0xA77E, 0xA786, 2, 1},      {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, 1, -42280}, {0xA790, 0xA792, 2, 1},      {0xA796, 0xA7A8, 2, 1},
    {0xA7AA, 0xA7AA, 1, -42308}, {0xA7AB, 0xA7AB, 1, -42319}, {0xA7AC, 0xA7AC, 1, -42315},
    {0xA7AD, 0xA7AD, 1, -42305}, {0xA7AE, 0xA7AE, 1, -42308}, {0xA7B0, 0xA7B0, 1, -42258},
    {0xA7B1, 0xA7B1, 1, -42282}, {0xA7B2, 0xA7B2, 1, -42261}, {0xA7B3, 0xA7B3, 1, 928},
    {0xA7B4, 0xA7C2, 2, 1},      {0xA7C4, 0xA7C4, 1, -48},    {0xA7C5, 0xA7C5, 1, -42307},
    {0xA7C6, 0xA7C6, 1, -35384}, {0xA7C7, 0xA7C9, 2, 1},      {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 2, 1},      {0xA7F5, 0xA7F5, 1, 1},      {0xFF21, 0xFF3A, 1, 32},
    {0x10400, 0x10427, 1, 40},   {0x104B0, 0x104D3, 1, 40},   {0x10570, 0x1057A, 1, 39},
    {0x1057C, 0x1058A, 1, 39},   {0x1058C, 0x10592, 1, 39},   {0x10594, 0x10595, 1, 39},
    {0x10C80, 0x10CB2, 1, 64},   {0x118A0, 0x118BF, 1, 32},   {0x16E40, 0x16E5F, 1, 32},
    {0x1E900, 0x1E921, 1, 34},
};

void append_lower(std::u32string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
        return;
    }
    if (c == 0x130) {  // capital I with dot above lowers to i + combining dot above
        out.push_back(U'i');
        out.push_back(0x307);
        return;
    }
    const auto* end = std::end(LOWER_RUNS);
    const auto* run = std::upper_bound(std::begin(LOWER_RUNS), end, c,
                                       [](char32_t v, const LowerRun& r) { return v < r.first; });
    if (run != std::begin(LOWER_RUNS)) {
        --run;
        if (c <= run->last && (c - run->first) % run->stride == 0) {
            out.push_back(static_cast<char32_t>(static_cast<std::int32_t>(c) + run->delta));
            return;
        }
    }
    out.push_back(c);
}

std::u32string lower(std::u32string_view in) {
    std::u32string out;
    out.reserve(in.size());
    for (char32_t c : in) append_lower(out, c);
    return out;
}

// ---- Names ----------------------------------------------------------------------------------------

std::size_t units(char32_t c, NameRules rules) {
    if (rules == NameRules::windows) return c >= 0x10000 ? 2 : 1;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

std::size_t units(std::u32string_view s, NameRules rules) {
    std::size_t n = 0;
    for (char32_t c : s) n += units(c, rules);
    return n;
}

// The longest prefix of s within limit units; whole code points only.
std::u32string prefix_within(std::u32string_view s, std::size_t limit, NameRules rules) {
    std::size_t used = 0;
    std::size_t count = 0;
    for (char32_t c : s) {
        const std::size_t u = units(c, rules);
        if (used + u > limit) break;
        used += u;
        ++count;
    }
    return std::u32string(s.substr(0, count));
}

// Index where the suffix begins (s.size() when there is none).
std::size_t suffix_start(std::u32string_view s) {
    const std::size_t first_non_dot = s.find_first_not_of(U'.');
    if (first_non_dot == std::u32string_view::npos) return s.size();
    const std::size_t last_dot = s.rfind(U'.');
    if (last_dot == std::u32string_view::npos || last_dot < first_non_dot) return s.size();
    return last_dot;
}

// stem + tail within `limit` units: the stem gives way, the tail is kept whole as long as at least
// one character of the stem fits beside it. A tail too long for that is cut at its end instead.
std::u32string fit(std::u32string_view stem, std::u32string_view tail, std::size_t limit, NameRules rules) {
    const std::size_t tail_units = units(tail, rules);
    if (units(stem, rules) + tail_units <= limit) return std::u32string(stem) + std::u32string(tail);
    if (tail_units < limit) {
        std::u32string head = prefix_within(stem, limit - tail_units, rules);
        if (!head.empty()) return head + std::u32string(tail);
    }
    return prefix_within(std::u32string(stem) + std::u32string(tail), limit, rules);
}

std::u32string fit_name(std::u32string_view name, std::size_t limit, NameRules rules) {
    if (units(name, rules) <= limit) return std::u32string(name);
    const std::size_t cut = suffix_start(name);
    return fit(name.substr(0, cut), name.substr(cut), limit, rules);
}

void trim_front(std::u32string& s) {
    std::size_t i = 0;
    while (i < s.size() && is_white_space(s[i])) ++i;
    s.erase(0, i);
}

void trim_back(std::u32string& s, NameRules rules) {
    // Windows drops trailing dots and spaces when it creates a file, so the name would not be the one
    // we report; drop them ourselves.
    while (!s.empty() && (is_white_space(s.back()) ||
                          (rules == NameRules::windows && (s.back() == U'.' || s.back() == U' '))))
        s.pop_back();
}

// Windows device names, which open the device instead of a file whatever extension follows.
bool is_device_name(std::u32string_view name) {
    std::u32string base(name.substr(0, name.find(U'.')));
    while (!base.empty() && base.back() == U' ') base.pop_back();
    for (char32_t& c : base)
        if (c >= U'a' && c <= U'z') c -= 32;
    constexpr std::u32string_view FIXED[] = {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"};
    for (auto fixed : FIXED)
        if (base == fixed) return true;
    if (base.size() == 4 && (base.starts_with(U"COM") || base.starts_with(U"LPT"))) {
        const char32_t d = base[3];
        // Windows also takes the superscript digits one to three as port numbers.
        return (d >= U'1' && d <= U'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
    }
    return false;
}

bool is_dot_name(std::u32string_view s) { return s == U"." || s == U".."; }

// The final path component by Windows rules: "/" and "\" separate, and a leading drive ("C:") or
// network prefix ("\\server\share") is no part of it.
std::u32string final_component(std::u32string_view s) {
    std::size_t start = 0;
    if (s.size() >= 2 && is_separator(s[0]) && is_separator(s[1])) {
        std::size_t seps = 0;
        std::size_t i = 2;
        for (; i < s.size(); ++i) {
            if (is_separator(s[i]) && ++seps == 2) break;
        }
        start = i;  // s.size() when there is no second separator: all of it is prefix
    } else if (s.size() >= 2 && s[1] == U':' && !is_separator(s[0])) {
        start = 2;
    }
    std::u32string_view rest = s.substr(start);
    const std::size_t last = rest.find_last_of(U"/\\");
    if (last != std::u32string_view::npos) rest = rest.substr(last + 1);
    return std::u32string(rest);
}

// The rules beyond the basic cleaning: dot names, Windows' trailing dots and device names, length.
std::u32string finish(std::u32string s, NameRules rules) {
    // Each round can only shorten the name or prefix one "_", so two or three rounds settle it.
    for (;;) {
        s = fit_name(s, MAX_NAME_LENGTH, rules);
        trim_back(s, rules);
        if (s.empty() || is_dot_name(s)) {
            const std::string_view fallback = CLEANED_NAME_FALLBACK;
            s.assign(fallback.begin(), fallback.end());
        }
        if (rules == NameRules::windows && is_device_name(s)) s.insert(s.begin(), U'_');
        if (units(s, rules) <= MAX_NAME_LENGTH) return s;
    }
}

struct CategoryRow {
    std::string_view name;
    std::array<std::string_view, 12> extensions;
};

constexpr CategoryRow CATEGORIES[] = {
    {"photo", {"jpg", "jpeg", "png", "heic", "heif", "dng", "webp", "gif", "tiff", "bmp"}},
    {"video", {"mov", "mp4", "m4v", "mkv", "avi", "webm"}},
    {"document",
     {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "pages", "numbers", "keynote"}},
    {"audio", {"m4a", "mp3", "wav", "aac", "flac"}},
    {"archive", {"zip", "rar", "7z", "tar", "gz"}},
};

struct GuessRow {
    std::array<std::string_view, 2> needles;
    std::string_view extension;
};

constexpr GuessRow GUESSES[] = {
    {{"heic", ""}, ".heic"},        {{"jpeg", "jpg"}, ".jpg"}, {{"png", ""}, ".png"},
    {{"quicktime", "mov"}, ".mov"}, {{"mp4", ""}, ".mp4"},     {{"pdf", ""}, ".pdf"},
};

// "{whole}.{decimals}" of n / 2^shift, correctly rounded with ties to even, in integers so that the
// result does not depend on the platform's floating-point printing.
std::string fixed_quotient(std::uint64_t n, unsigned shift, unsigned decimals) {
    const std::uint64_t scale = decimals == 1 ? 10 : 100;
    const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const std::uint64_t scaled = (n & mask) * scale;
    std::uint64_t total = (n >> shift) * scale + (scaled >> shift);
    const std::uint64_t rest = scaled & mask;
    if (rest > half || (rest == half && (total & 1) != 0)) ++total;
    std::string fraction = std::to_string(total % scale);
    fraction.insert(0, decimals - fraction.size(), '0');
    return std::to_string(total / scale) + "." + fraction;
}

}  // namespace

std::string sanitize_filename(std::string_view filename, NameRules rules) {
    if (filename.empty()) return std::string(EMPTY_NAME_FALLBACK);
    std::u32string s = final_component(decode_utf8(filename));
    for (char32_t& c : s)
        if (is_forbidden(c)) c = U'_';
    trim_front(s);
    trim_back(s, NameRules::posix);  // white space only; Windows' own trailing rule comes in finish
    if (s.empty()) return std::string(CLEANED_NAME_FALLBACK);
    // After trimming, so that a tab or line break at either end is trimmed rather than kept as "_".
    for (char32_t& c : s)
        if (is_unwanted(c)) c = U'_';
    return encode_utf8(finish(std::move(s), rules));
}

std::string guess_extension(std::string_view content_type) {
    const std::string type = to_lower_unicode(content_type);
    for (const auto& row : GUESSES) {
        for (auto needle : row.needles)
            if (!needle.empty() && type.find(needle) != std::string::npos) return std::string(row.extension);
    }
    return {};
}

std::string add_guessed_extension(std::string_view name, std::string_view content_type, NameRules rules) {
    if (name.find('.') != std::string_view::npos || content_type.empty()) return std::string(name);
    const std::string extension = guess_extension(content_type);
    if (extension.empty()) return std::string(name);
    const std::u32string tail(extension.begin(), extension.end());  // ASCII
    return encode_utf8(fit(decode_utf8(name), tail, MAX_NAME_LENGTH, rules));
}

std::string shorten_name(std::string_view name, std::size_t limit, NameRules rules) {
    return encode_utf8(fit_name(decode_utf8(name), limit, rules));
}

NameParts split_stem_suffix(std::string_view name) {
    // Dots are ASCII and never part of a multi-byte sequence, so byte positions do.
    const std::size_t first_non_dot = name.find_first_not_of('.');
    const std::size_t last_dot = name.rfind('.');
    if (first_non_dot == std::string_view::npos || last_dot == std::string_view::npos ||
        last_dot < first_non_dot)
        return {std::string(name), {}};
    return {std::string(name.substr(0, last_dot)), std::string(name.substr(last_dot))};
}

std::string candidate_name(std::string_view name, std::uint64_t n, NameRules rules) {
    std::u32string s = decode_utf8(name);
    if (s.empty() || is_dot_name(s)) {
        const std::string_view fallback = CLEANED_NAME_FALLBACK;
        s.assign(fallback.begin(), fallback.end());
    }
    if (n == 0) return encode_utf8(fit_name(s, MAX_NAME_LENGTH, rules));
    const std::string number = "_" + std::to_string(n);
    const std::u32string mark(number.begin(), number.end());
    const std::size_t cut = suffix_start(s);
    const std::u32string_view suffix = std::u32string_view(s).substr(cut);
    // The suffix is kept only when it leaves room for any number, so that one name never mixes the
    // two forms: within a form, "_{n}" right before the same ending makes every candidate distinct.
    const bool keep_suffix = units(suffix, rules) + MAX_NUMBER_MARK_LENGTH < MAX_NAME_LENGTH;
    const std::u32string_view body =
        keep_suffix ? std::u32string_view(s).substr(0, cut) : std::u32string_view(s);
    const std::u32string tail = keep_suffix ? mark + std::u32string(suffix) : mark;
    std::u32string head = prefix_within(body, MAX_NAME_LENGTH - units(tail, rules), rules);
    // A cut stem could land exactly on a name that already ends in "_{n}": step back one more character.
    if (head.size() < body.size() && !head.empty() && head + tail == s) head.pop_back();
    return encode_utf8(head + tail);
}

std::filesystem::path candidate_filepath(const std::filesystem::path& target_dir, std::string_view name,
                                         std::uint64_t n, NameRules rules) {
    const std::string candidate = candidate_name(name, n, rules);
    return target_dir / std::filesystem::path(std::u8string(candidate.begin(), candidate.end()));
}

std::string format_size(std::uint64_t size_bytes) {
    constexpr std::uint64_t KB = 1024;
    constexpr std::uint64_t MB = KB * 1024;
    constexpr std::uint64_t GB = MB * 1024;
    if (size_bytes < KB) return std::to_string(size_bytes) + " B";
    if (size_bytes < MB) return fixed_quotient(size_bytes, 10, 1) + " KB";
    if (size_bytes < GB) return fixed_quotient(size_bytes, 20, 1) + " MB";
    return fixed_quotient(size_bytes, 30, 2) + " GB";
}

std::string get_file_category(std::string_view extension) {
    std::string key = to_lower_unicode(extension);
    key.erase(0, key.find_first_not_of('.'));
    for (const auto& row : CATEGORIES) {
        for (auto listed : row.extensions)
            if (!listed.empty() && listed == key) return std::string(row.name);
    }
    return "other";
}

std::string to_lower_unicode(std::string_view text) { return encode_utf8(lower(decode_utf8(text))); }

std::string file_extension(std::string_view name) { return to_lower_unicode(split_stem_suffix(name).suffix); }

bool is_reserved_name(std::string_view name) {
    // Lower-casing keeps one code point one (only U+0130 becomes two, and not ASCII ones), so a name that
    // lowers to UPLOAD_WORK_FOLDER has as many code points: at most four bytes each.
    if (name.size() < UPLOAD_WORK_FOLDER.size() || name.size() > 4 * UPLOAD_WORK_FOLDER.size()) return false;
    return to_lower_unicode(name) == UPLOAD_WORK_FOLDER;
}

std::size_t name_length(std::string_view name, NameRules rules) {
    if (rules == NameRules::posix) return name.size();
    return units(decode_utf8(name), rules);
}

}  // namespace vyrel
