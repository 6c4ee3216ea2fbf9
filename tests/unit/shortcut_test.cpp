#include "core/shortcut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string LOCAL_URL = "http://192.168.1.20:5252/api/upload";
const std::string GROUP_ID = "0F8E3C1A-7B2D-4E55-9A10-C3D4E5F60718";

// Python's plistlib reads the file back and compares the whole tree, key order and raw encoding.
const fs::path CHECKER = fs::path(VYREL_TEST_DATA_DIR).parent_path() / "tools" / "check_shortcut.py";

std::string hex(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += DIGITS[byte >> 4];
        out += DIGITS[byte & 0x0F];
    }
    return out;
}

// "ok <group id>\n" when plistlib agrees with everything; otherwise the checker's complaint.
std::string check_with_plistlib(const Bytes& file, const std::string& url, const std::string& group_id) {
    const vyrel::test::TempDir dir("vyrel-shortcut-test");
    const fs::path path = dir / "Vyrel_Gonder.shortcut";
    vyrel::test::write_file(path, file);
    return vyrel::test::run_command("/usr/bin/python3 " + CHECKER.string() + " " + path.string() + " '" +
                                    hex(url) + "' " + group_id + " 2>&1");
}

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// ---- read back by an independent reader ----

class ShortcutReadBack : public testing::TestWithParam<std::string> {};

TEST_P(ShortcutReadBack, GivenGroupIdGivesExactlyTheTree) {
    EXPECT_EQ(check_with_plistlib(generate_shortcut_plist(GetParam(), GROUP_ID), GetParam(), GROUP_ID),
              "ok " + GROUP_ID + "\n");
}

TEST_P(ShortcutReadBack, FreshGroupIdIsUpperCaseV4AndSharedByBothRepeatActions) {
    const std::string output = check_with_plistlib(generate_shortcut_plist(GetParam()), GetParam(), "-");
    EXPECT_EQ(output.rfind("ok ", 0), 0u) << output;
    EXPECT_EQ(output.size(), 3u + 36u + 1u) << output;
}

INSTANTIATE_TEST_SUITE_P(Urls, ShortcutReadBack,
                         testing::Values(LOCAL_URL,                                               // no tunnel
                                         "https://calm-river-1234.trycloudflare.com/api/upload",  // tunnel
                                         "http://örnek-bilgisayar.local:5252/api/yükle",          // non-ASCII
                                         "http://[fe80::1]:5252/api/upload?ad=写真🎉",  // beyond the BMP
                                         ""));

// ---- raw encoding, checked on the bytes themselves ----

TEST(Shortcut, BytesStartWithTheBinaryHeader) {
    const Bytes file = generate_shortcut_plist(LOCAL_URL);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "bplist00");
}

TEST(Shortcut, NotificationBodyIsUtf16WithLength55) {
    // Marker 0x6F (UTF-16, long length), length as the int object 0x10 0x37, then UTF-16 big-endian
    // text; the emoji U+1F389 is the surrogate pair D83C DF89 at the end.
    const std::u16string body = u"Seçilen tüm dosyalar bilgisayara kayıpsız aktarıldı! 🎉";
    ASSERT_EQ(body.size(), 55u);
    Bytes expected{0x6F, 0x10, 0x37};
    for (const char16_t unit : body) {
        expected.push_back(static_cast<std::uint8_t>(unit >> 8));
        expected.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
    ASSERT_EQ(std::vector<std::uint8_t>(expected.end() - 4, expected.end()), (Bytes{0xD8, 0x3C, 0xDF, 0x89}));
    EXPECT_TRUE(contains(generate_shortcut_plist(LOCAL_URL, GROUP_ID), expected));
}

TEST(Shortcut, IconColourIsAFourByteIntegerThatReadsPositive) {
    // The 4-byte form is read as unsigned; a signed 32-bit form would read back negative.
    EXPECT_TRUE(contains(generate_shortcut_plist(LOCAL_URL, GROUP_ID), Bytes{0x12, 0xFF, 0x43, 0x51, 0xFF}));
}

TEST(Shortcut, AsciiUrlIsStoredAsAscii) {
    // Marker 0x5F (ASCII, long length), length 35 as 0x10 0x23, then the bytes as they are.
    Bytes expected{0x5F, 0x10, static_cast<std::uint8_t>(LOCAL_URL.size())};
    expected.insert(expected.end(), LOCAL_URL.begin(), LOCAL_URL.end());
    EXPECT_TRUE(contains(generate_shortcut_plist(LOCAL_URL, GROUP_ID), expected));
}

TEST(Shortcut, TwoFilesDifferOnlyInTheGroupId) {
    const Bytes first = generate_shortcut_plist(LOCAL_URL);
    const Bytes second = generate_shortcut_plist(LOCAL_URL);
    const std::string first_id = check_with_plistlib(first, LOCAL_URL, "-").substr(3, 36);
    const std::string second_id = check_with_plistlib(second, LOCAL_URL, "-").substr(3, 36);
    EXPECT_NE(first_id, second_id);
    // Each file is exactly the one built with its id: nothing else in it varies.
    EXPECT_EQ(first, generate_shortcut_plist(LOCAL_URL, first_id));
    EXPECT_EQ(second, generate_shortcut_plist(LOCAL_URL, second_id));
    // And every differing byte lies inside the id's text.
    ASSERT_EQ(first.size(), second.size());
    const Bytes id_bytes(first_id.begin(), first_id.end());
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (first[i] == second[i]) continue;
        bool inside_id = false;
        for (std::size_t start = i >= 35 ? i - 35 : 0; start <= i && !inside_id; ++start) {
            inside_id = std::equal(id_bytes.begin(), id_bytes.end(), first.begin() + start,
                                   first.begin() + std::min(first.size(), start + id_bytes.size()));
        }
        EXPECT_TRUE(inside_id) << "byte " << i << " differs outside the group id";
    }
}

TEST(Shortcut, UrlThatIsNotValidTextIsRefused) {
    for (const std::string& url : {std::string("http://a/\xFF"), std::string("http://a/\xC3"),
                                   std::string("http://a/\xED\xA0\x80"),  // a lone surrogate
                                   std::string("http://a/\xC0\xAF"),      // overlong '/'
                                   std::string("http://a/\0b", 11)}) {
        EXPECT_THROW(generate_shortcut_plist(url, GROUP_ID), std::invalid_argument) << hex(url);
    }
}

// ---- the download reply ----

TEST(ShortcutDownload, HeadersAreExactlyTheOnesToSend) {
    EXPECT_EQ(SHORTCUT_CONTENT_TYPE, "application/x-apple-shortcut");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Content-Type", "application/x-apple-shortcut"},
        {"Content-Disposition", "attachment; filename=\"Vyrel_Gonder.shortcut\""},
        {"Cache-Control", "no-cache"},
    };
    EXPECT_EQ(shortcut_download_headers(), expected);
}

}  // namespace
}  // namespace vyrel
