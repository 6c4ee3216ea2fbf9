#include "core/naming.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/file_labels.hpp"
#include "test_support.hpp"
#include "text/lower_case.hpp"

using namespace std::string_literals;

namespace vyrel {
namespace {

namespace fs = std::filesystem;

struct NameCase {
    std::string input;
    std::string expected;
};

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

void expect_sanitized(const std::vector<NameCase>& cases, NameRules rules) {
    for (const auto& c : cases) {
        SCOPED_TRACE("input: \"" + c.input + "\"");
        EXPECT_EQ(sanitize_filename(c.input, rules), c.expected);
    }
}

// Cases that behave the same under both rule sets.
const std::vector<NameCase> COMMON_CASES = {
    // Fallbacks.
    {"", "file"},
    {"   ", "vyrel_file"},
    {"\u00A0\u3000\t\n", "vyrel_file"},
    {"C:", "vyrel_file"},
    {"\\\\server\\share", "vyrel_file"},
    {"//server", "vyrel_file"},
    {"///x", "vyrel_file"},
    {"photos/", "vyrel_file"},
    {".", "vyrel_file"},
    {"..", "vyrel_file"},
    {"a/..", "vyrel_file"},
    // Final component, drive and network prefixes.
    {"../../x.txt", "x.txt"},
    {"..\\..\\x.txt", "x.txt"},
    {"C:photo.jpg", "photo.jpg"},
    {"C:\\photo.jpg", "photo.jpg"},
    {"1:photo.jpg", "photo.jpg"},
    {"ab:c.txt", "ab_c.txt"},
    {"a:b:c", "b_c"},
    {"\\\\server\\share\\dir\\f.txt", "f.txt"},
    {"//server/share/f.txt", "f.txt"},
    {"/var/mobile/IMG_0001.HEIC", "IMG_0001.HEIC"},
    // The nine characters, replaced before trimming.
    {"a?b*c|d\"e<f>g.txt", "a_b_c_d_e_f_g.txt"},
    {" <> ", "__"},
    // White space: only the ends, by the Unicode definition.
    {"\u3000 my photo.jpg\u00A0\u2003", "my photo.jpg"},
    {"\u0085name\u2029", "name"},
    // Everything else passes through.
    {"Fotoğraf 😀 ÇĞİÖŞÜ.HEIC", "Fotoğraf 😀 ÇĞİÖŞÜ.HEIC"},
    {".profile", ".profile"},
    {"a..b", "a..b"},
    {"COM10.txt", "COM10.txt"},
    {"CONSOLE.txt", "CONSOLE.txt"},
    // Control characters inside become "_"; at the ends white-space controls are trimmed first.
    {"a\x01"
     "b.txt",
     "a_b.txt"},
    {"a\0b"s, "a_b"},
    {"a\x7f", "a_"},
    {"\tname\x1f\n", "name_"},
    // Bidirectional controls, which could disguise the real extension.
    {"photo\u202Egpj.exe", "photo_gpj.exe"},
    {"a\u2066b\u2069", "a_b_"},
    // Invalid UTF-8: one U+FFFD per ill-formed sequence; an overlong "/" is no separator.
    {"a\xff"
     "b.txt",
     "a\uFFFD"
     "b.txt"},
    {"\xC0\xAF"
     "x",
     "\uFFFD\uFFFDx"},
    {"x\xE2\x82", "x\uFFFD"},
    {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
};

TEST(NamingSanitize, CommonCasesUnderPosixRules) { expect_sanitized(COMMON_CASES, NameRules::posix); }

TEST(NamingSanitize, CommonCasesUnderWindowsRules) { expect_sanitized(COMMON_CASES, NameRules::windows); }

TEST(NamingSanitize, PosixKeepsWhatOnlyWindowsRefuses) {
    expect_sanitized(
        {
            {"name.", "name."},
            {"...", "..."},
            {"CON", "CON"},
            {"nul.txt", "nul.txt"},
        },
        NameRules::posix);
}

TEST(NamingSanitize, WindowsDropsTrailingDotsAndSpacesAndGuardsDeviceNames) {
    expect_sanitized(
        {
            {"name.", "name"},
            {"name. . .", "name"},
            {"name\u3000.", "name"},
            {"...", "vyrel_file"},
            {". .", "vyrel_file"},
            {"CON", "_CON"},
            {"con.txt", "_con.txt"},
            {"Nul.tar.gz", "_Nul.tar.gz"},
            {"prn", "_prn"},
            {"AUX.jpg", "_AUX.jpg"},
            {"COM1", "_COM1"},
            {"com9.log", "_com9.log"},
            {"LPT1.txt", "_LPT1.txt"},
            {"lpt9", "_lpt9"},
            {"CON.", "_CON"},
            {"CON .txt", "_CON .txt"},
            {"COM\u00B9.txt", "_COM\u00B9.txt"},
            {"CONOUT$", "_CONOUT$"},
            {"COM0", "COM0"},
            {"LPT", "LPT"},
            {"a/CON", "_CON"},
            {"x.CON", "x.CON"},
        },
        NameRules::windows);
}

TEST(NamingSanitize, LongNamesAreShortenedInTheStemKeepingTheSuffix) {
    const std::string e_acute = "\u00E9";    // two bytes, one UTF-16 unit
    const std::string emoji = "\U0001F600";  // four bytes, two UTF-16 units
    struct LongCase {
        NameRules rules;
        std::string input;
        std::string expected;
    };
    const std::vector<LongCase> cases = {
        {NameRules::posix, repeat("a", 300) + ".jpg", repeat("a", 251) + ".jpg"},
        {NameRules::windows, repeat("a", 300) + ".jpg", repeat("a", 251) + ".jpg"},
        // Never cut inside a UTF-8 sequence: 125 e-acutes are 250 bytes, the 126th would not fit.
        {NameRules::posix, repeat(e_acute, 200) + ".txt", repeat(e_acute, 125) + ".txt"},
        {NameRules::windows, repeat(e_acute, 300) + ".txt", repeat(e_acute, 251) + ".txt"},
        {NameRules::posix, repeat(emoji, 100) + ".png", repeat(emoji, 62) + ".png"},
        {NameRules::windows, repeat(emoji, 200) + ".png", repeat(emoji, 125) + ".png"},
        {NameRules::posix, repeat("a", 255), repeat("a", 255)},
        {NameRules::posix, repeat("a", 256), repeat("a", 255)},
        // A "suffix" with no room for the stem beside it is cut at its end instead.
        {NameRules::posix, "a." + repeat("b", 300), "a." + repeat("b", 253)},
        // What the cut leaves at the end is cleaned like any other end.
        {NameRules::posix, "x" + repeat(" ", 300) + "y", "x"},
        {NameRules::windows, "x" + repeat(". ", 200), "x"},
        {NameRules::windows, "CON" + repeat(" ", 300) + "y", "_CON"},
        {NameRules::posix, "." + repeat(" ", 300) + "y", "vyrel_file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input length " + std::to_string(c.input.size()));
        const std::string out = sanitize_filename(c.input, c.rules);
        EXPECT_EQ(out, c.expected);
        EXPECT_LE(name_length(out, c.rules), MAX_NAME_LENGTH);
    }
}

TEST(NamingSanitize, CleaningTwiceChangesNothing) {
    const std::vector<std::string> inputs = {
        "", "C:\\a\\b.txt", " <> ", "CON.txt", "name. .", repeat("\u00E9", 300) + ".txt", "a\xff", "..."};
    for (auto rules : {NameRules::posix, NameRules::windows}) {
        for (const auto& input : inputs) {
            SCOPED_TRACE("input: \"" + input + "\"");
            const std::string once = sanitize_filename(input, rules);
            EXPECT_EQ(sanitize_filename(once, rules), once);
        }
    }
}

TEST(NamingExtensionGuess, AppendsTheFirstMatchingRowsExtension) {
    struct GuessCase {
        std::string name;
        std::string content_type;
        std::string expected;
    };
    const std::vector<GuessCase> cases = {
        {"IMG_0001", "image/jpeg", "IMG_0001.jpg"},
        {"IMG_0001", "image/jpg", "IMG_0001.jpg"},
        {"clip", "video/quicktime", "clip.mov"},
        {"clip", "video/x-mov", "clip.mov"},
        {"photo", "image/heic", "photo.heic"},
        {"photo", "image/heif", "photo"},
        {"blob", "application/octet-stream", "blob"},
        {"shot", "IMAGE/PNG", "shot.png"},
        {"movie", "video/mp4", "movie.mp4"},
        {"scan", "application/pdf; name=\"x\"", "scan.pdf"},
        {"dosya", "image/png", "dosya.png"},
        {"dosya", "", "dosya"},
        {"order", "image/heic; alt=jpeg", "order.heic"},  // the table's order decides, not the position
        {"a.b", "image/png", "a.b"},
        {"name.", "image/png", "name."},
        {".profile", "image/png", ".profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.content_type);
        EXPECT_EQ(add_guessed_extension(c.name, c.content_type, NameRules::posix), c.expected);
    }
    EXPECT_EQ(guess_extension("text/plain"), "");
    EXPECT_EQ(guess_extension("image/jpeg"), ".jpg");
}

TEST(NamingExtensionGuess, KeepsTheNameWithinTheLengthLimit) {
    EXPECT_EQ(add_guessed_extension(repeat("a", 255), "image/heic", NameRules::posix),
              repeat("a", 250) + ".heic");
    const std::string out = add_guessed_extension(repeat("\u00E9", 127), "image/jpeg", NameRules::posix);
    EXPECT_EQ(out, repeat("\u00E9", 125) + ".jpg");
}

TEST(NamingUniquePath, SplitsStemAndSuffix) {
    struct SplitCase {
        std::string name, stem, suffix;
    };
    const std::vector<SplitCase> cases = {
        {"IMG_0001.HEIC", "IMG_0001", ".HEIC"},
        {"archive.tar.gz", "archive.tar", ".gz"},
        {".profile", ".profile", ""},
        {"..a.b", "..a", ".b"},
        {"a.", "a", "."},
        {"...", "...", ""},
        {"noext", "noext", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NameParts parts = split_stem_suffix(c.name);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.suffix, c.suffix);
    }
}

TEST(NamingUniquePath, NumbersCandidatesBeforeTheSuffix) {
    struct CandidateCase {
        std::string name;
        std::uint64_t n;
        std::string expected;
    };
    const std::vector<CandidateCase> cases = {
        {"IMG_0001.HEIC", 0, "IMG_0001.HEIC"},
        {"IMG_0001.HEIC", 1, "IMG_0001_1.HEIC"},
        {"IMG_0001.HEIC", 2, "IMG_0001_2.HEIC"},
        {"archive.tar.gz", 1, "archive.tar_1.gz"},
        {".profile", 1, ".profile_1"},
        {"noext", 10, "noext_10"},
        {"a.", 3, "a_3."},
        {repeat("a", 251) + ".jpg", 1, repeat("a", 249) + "_1.jpg"},
        {repeat("a", 251) + ".jpg", 1000, repeat("a", 246) + "_1000.jpg"},
        {"a." + repeat("b", 253), 1, "a." + repeat("b", 251) + "_1"},
        // Cutting the stem of a full-length name that already ends in "_1" must not give the name back.
        {repeat("a", 253) + "_1", 1, repeat("a", 252) + "_1"},
        {repeat("a", 249) + "_1.jpg", 1, repeat("a", 248) + "_1.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " #" + std::to_string(c.n));
        EXPECT_EQ(candidate_name(c.name, c.n, NameRules::posix), c.expected);
    }
}

TEST(NamingUniquePath, LongCandidatesFitAndStayDistinct) {
    const std::vector<std::string> names = {repeat("\u00E9", 125) + ".txt", repeat("a", 255),
                                            "a." + repeat("b", 253), repeat("\U0001F600", 127) + ".x"};
    for (auto rules : {NameRules::posix, NameRules::windows}) {
        for (const auto& name : names) {
            const std::string clean = sanitize_filename(name, rules);
            std::set<std::string> seen;
            for (std::uint64_t n :
                 {0ULL, 1ULL, 9ULL, 10ULL, 11ULL, 99ULL, 100ULL, 12345ULL, 18446744073709551615ULL}) {
                const std::string candidate = candidate_name(clean, n, rules);
                EXPECT_LE(name_length(candidate, rules), MAX_NAME_LENGTH) << candidate;
                EXPECT_TRUE(seen.insert(candidate).second) << candidate;
            }
        }
    }
}

TEST(NamingFormatSize, UnitsAndRounding) {
    struct SizeCase {
        std::uint64_t bytes;
        std::string expected;
    };
    const std::vector<SizeCase> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1280, "1.2 KB"},  // exactly 1.25: the tie goes to the even digit
        {1792, "1.8 KB"},  // exactly 1.75: the tie goes to the even digit
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1310720, "1.2 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {1207959552, "1.12 GB"},  // exactly 1.125
        {1476395008, "1.38 GB"},  // exactly 1.375
        {5000000000, "4.66 GB"},
        {1099511627776, "1024.00 GB"},
        {18446744073709551615ULL, "17179869184.00 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(format_size(c.bytes), c.expected);
    }
}

TEST(NamingCategory, ExtensionsMapToTheFirstListedCategory) {
    struct CategoryCase {
        std::string extension;
        std::string expected;
    };
    const std::vector<CategoryCase> cases = {
        {".HEIC", "photo"},
        {"HEIC", "photo"},
        {"..heic", "photo"},
        {".jpg", "photo"},
        {".Webp", "photo"},
        {".mov", "video"},
        {".webm", "video"},
        {".pdf", "document"},
        {".keynote", "document"},
        {".Pages", "document"},
        {".m4a", "audio"},
        {".FLAC", "audio"},
        {".7z", "archive"},
        {".gz", "archive"},
        {".key", "other"},
        {".tif", "other"},
        {".tar.gz", "other"},
        {"", "other"},
        {".", "other"},
        {"...", "other"},
        {".exe", "other"},
        {".\u212AEYNOTE", "document"},     // the Kelvin sign lowers to an ASCII k
        {".\uFF2A\uFF30\uFF27", "other"},  // full-width letters stay full-width
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(get_file_category(c.extension), c.expected);
    }
}

TEST(NamingText, LowerCasingAndExtensions) {
    const std::vector<NameCase> lower_cases = {
        {"ABC xyz", "abc xyz"}, {"ÀÉÎÕÜ", "àéîõü"},           {"ÇĞIİÖŞÜ", "çğii\u0307öşü"}, {"ΑΒΓ", "αβγ"},
        {"ДЖЯ", "джя"},         {"\U00010400", "\U00010428"}, {"\xff", "\uFFFD"},
    };
    for (const auto& c : lower_cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(to_lower_unicode(c.input), c.expected);
    }
    EXPECT_EQ(file_extension("IMG_0001.HEIC"), ".heic");
    EXPECT_EQ(file_extension("a.JPÉG"), ".jpég");
    EXPECT_EQ(file_extension(".profile"), "");
    EXPECT_EQ(file_extension("noext"), "");
    EXPECT_EQ(name_length("\u00E9", NameRules::posix), 2u);
    EXPECT_EQ(name_length("\u00E9", NameRules::windows), 1u);
    EXPECT_EQ(name_length("\U0001F600", NameRules::posix), 4u);
    EXPECT_EQ(name_length("\U0001F600", NameRules::windows), 2u);
}

}  // namespace
}  // namespace vyrel
