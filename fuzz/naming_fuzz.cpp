// Fuzzes the received-file naming rules against the properties every saved name must have.
//
// Build and run from the repository root (about three minutes):
//   clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
//       fuzz/naming_fuzz.cpp src/core/naming.cpp -o build/naming_fuzz
//   mkdir -p build/naming_corpus && build/naming_fuzz -max_total_time=180 -max_len=1200 build/naming_corpus
//
// Input layout: byte 0 picks the rule set and the candidate number, then the name, optionally followed
// by a 0xFE byte and a content type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/file_labels.hpp"
#include "core/naming.hpp"
#include "text/lower_case.hpp"

namespace {

using vyrel::NameRules;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view output) {
    std::fprintf(stderr, "naming invariant broken: %s\n  input  (%zu bytes)\n  output \"%.*s\"\n", what,
                 input.size(), static_cast<int>(output.size()), output.data());
    std::abort();
}

// A strict decoder of our own, so the check does not trust the code under test. Returns false on
// anything that is not well-formed UTF-8.
bool decode_strict(std::string_view s, std::u32string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b >> 6) != 2) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const char32_t min = len == 1 ? 0 : len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(cp);
        i += len;
    }
    return true;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_device_name(std::u32string_view name) {
    std::u32string base(name.substr(0, name.find(U'.')));
    while (!base.empty() && base.back() == U' ') base.pop_back();
    std::string upper;
    for (char32_t c : base) {
        if (c == 0xB9 || c == 0xB2 || c == 0xB3) c = U'1';  // superscript port numbers count too
        if (c >= 0x80) return false;
        upper.push_back(static_cast<char>(c >= U'a' && c <= U'z' ? c - 32 : c));
    }
    for (const char* fixed : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (upper == fixed) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// Everything a name handed to the file system must satisfy.
void check_name(std::string_view name, NameRules rules, std::string_view input, const char* stage) {
    std::string what = stage;
    auto broken = [&](const char* property) {
        what += ": ";
        what += property;
        fail(what.c_str(), input, name);
    };
    if (name.empty()) broken("empty");
    std::u32string cps;
    if (!decode_strict(name, cps)) broken("not valid UTF-8");
    std::size_t length = 0;
    for (char32_t c : cps) {
        if (std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos)
            broken("forbidden char");
        if (c <= 0x1F || c == 0x7F) broken("control char");
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) broken("bidi control");
        length += rules == NameRules::windows ? (c >= 0x10000 ? 2 : 1) : 0;
    }
    if (rules == NameRules::posix) length = name.size();
    if (length > vyrel::MAX_NAME_LENGTH) broken("too long");
    if (name == "." || name == "..") broken("dot name");
    if (is_white_space(cps.front()) || is_white_space(cps.back())) broken("white space at an end");
    if (rules == NameRules::windows) {
        if (name.back() == '.' || name.back() == ' ') broken("trailing dot or space");
        if (is_device_name(cps)) broken("device name");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const NameRules rules = (data[0] & 1) != 0 ? NameRules::windows : NameRules::posix;
    const std::uint64_t n = 1 + (data[0] >> 1) * 997ULL;  // reaches multi-digit numbers

    const std::size_t split = input.find('\xFE');
    const std::string_view raw = input.substr(0, split);
    const std::string_view content_type = split == std::string_view::npos ? "" : input.substr(split + 1);

    const std::string clean = vyrel::sanitize_filename(raw, rules);
    check_name(clean, rules, input, "sanitize_filename");
    if (vyrel::sanitize_filename(clean, rules) != clean) fail("cleaning is not idempotent", input, clean);

    const std::string guessed = vyrel::add_guessed_extension(clean, content_type, rules);
    check_name(guessed, rules, input, "add_guessed_extension");

    const std::string first = vyrel::candidate_name(guessed, 0, rules);
    if (first != guessed) fail("candidate 0 differs from the name", input, first);
    const std::string numbered = vyrel::candidate_name(guessed, n, rules);
    check_name(numbered, rules, input, "candidate_name");
    if (numbered == guessed) fail("numbered candidate equals the name", input, numbered);
    if (vyrel::candidate_name(guessed, n + 1, rules) == numbered) fail("candidates repeat", input, numbered);

    std::u32string scratch;
    const std::string lowered = vyrel::to_lower_unicode(raw);
    if (!decode_strict(lowered, scratch)) fail("lower-casing gave invalid UTF-8", input, lowered);
    const std::string extension = vyrel::file_extension(guessed);
    if (!decode_strict(extension, scratch)) fail("extension is invalid UTF-8", input, extension);
    (void)vyrel::get_file_category(raw);

    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < size && i < 8; ++i) bytes = (bytes << 8) | data[i];
    if (vyrel::format_size(bytes).empty()) fail("empty size text", input, "");
    return 0;
}
