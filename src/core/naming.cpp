// How received files are named: see naming.hpp for the rules each function follows.
#include "core/naming.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "text/lower_case.hpp"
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

struct GuessRow {
    std::array<std::string_view, 2> needles;
    std::string_view extension;
};

constexpr GuessRow GUESSES[] = {
    {{"heic", ""}, ".heic"},        {{"jpeg", "jpg"}, ".jpg"}, {{"png", ""}, ".png"},
    {{"quicktime", "mov"}, ".mov"}, {{"mp4", ""}, ".mp4"},     {{"pdf", ""}, ".pdf"},
};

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
