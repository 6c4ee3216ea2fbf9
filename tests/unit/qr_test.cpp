#include "core/qr.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <qrcodegen.hpp>
#include <string>

#include "core/rgb_image.hpp"
#include "png_writer.hpp"
#include "test_support.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using qrcodegen::QrCode;
using qrcodegen::QrSegment;

// The smallest version at level M, found by asking the encoder for each version in turn.
int smallest_version_at_m(const std::string& data) {
    const auto segments = QrSegment::makeSegments(data.c_str());
    for (int version = QrCode::MIN_VERSION; version <= QrCode::MAX_VERSION; ++version) {
        try {
            QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, version, version, -1, false);
            return version;
        } catch (const qrcodegen::data_too_long&) {
        }
    }
    return -1;
}

int side_for(int version) { return (17 + 4 * version + 4) * 6; }

struct VersionCase {
    std::string data;
    int version;  // from the standard's capacity table at level M
};

class QrVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(QrVersion, SideFollowsTheSmallestVersionAtLevelM) {
    const auto& c = GetParam();
    ASSERT_EQ(smallest_version_at_m(c.data), c.version);
    const RgbImage image = generate_qr_code_image(c.data);
    EXPECT_EQ(image.width, side_for(c.version));
    EXPECT_EQ(image.height, side_for(c.version));
    EXPECT_EQ(image.width % 6, 0);
}

// Lower-case text is byte mode: 14 / 26 / 42 / 62 bytes fit versions 1 / 2 / 3 / 4 at level M;
// digits alone are numeric mode: 34 fit version 1.
INSTANTIATE_TEST_SUITE_P(
    Lengths, QrVersion,
    testing::Values(VersionCase{"a", 1}, VersionCase{std::string(14, 'a'), 1},
                    VersionCase{std::string(15, 'a'), 2}, VersionCase{"http://192.168.1.20:5252", 2},
                    VersionCase{std::string(26, 'a'), 2}, VersionCase{std::string(27, 'a'), 3},
                    VersionCase{std::string(42, 'a'), 3},
                    VersionCase{"https://smart-otter-river-lamp.trycloudflare.com", 4},
                    VersionCase{std::string(62, 'a'), 4}, VersionCase{std::string(63, 'a'), 5},
                    VersionCase{std::string(34, '7'), 1}, VersionCase{std::string(35, '7'), 2}));

TEST(QrImage, PixelsAreTheModulesOfTheLevelMSymbolWithTwoModuleBorder) {
    // Short data would be raised to a higher level if the encoder were allowed to; it must not be.
    for (const std::string data : {"a", "http://192.168.1.20:5252", "http://10.0.0.5:5252/?t=%C3%87"}) {
        const auto reference = QrCode::encodeSegments(QrSegment::makeSegments(data.c_str()),
                                                      QrCode::Ecc::MEDIUM, 1, 40, -1, false);
        const RgbImage image = generate_qr_code_image(data);
        const int modules = reference.getSize() + 4;
        ASSERT_EQ(image.width, modules * 6) << data;
        ASSERT_EQ(image.height, modules * 6) << data;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const int mx = x / 6 - 2, my = y / 6 - 2;
                const bool inside =
                    mx >= 0 && my >= 0 && mx < reference.getSize() && my < reference.getSize();
                const Rgb expected =
                    inside && reference.getModule(mx, my) ? Rgb{0x0f, 0x17, 0x2a} : Rgb{0xff, 0xff, 0xff};
                ASSERT_EQ(image.at(x, y), expected) << data << " at " << x << "," << y;
            }
        }
    }
}

TEST(QrImage, OutermostTwelvePixelsAreWhite) {
    const RgbImage image = generate_qr_code_image("http://192.168.1.20:5252");
    const Rgb white{0xff, 0xff, 0xff};
    for (int i = 0; i < image.width; ++i) {
        for (int d = 0; d < 12; ++d) {
            ASSERT_EQ(image.at(i, d), white);
            ASSERT_EQ(image.at(i, image.height - 1 - d), white);
            ASSERT_EQ(image.at(d, i), white);
            ASSERT_EQ(image.at(image.width - 1 - d, i), white);
        }
    }
    // Just inside the border sits the dark corner of a finder pattern.
    EXPECT_EQ(image.at(12, 12), (Rgb{0x0f, 0x17, 0x2a}));
}

TEST(QrImage, TooMuchDataIsReported) {
    EXPECT_THROW(generate_qr_code_image(std::string(3000, 'a')), qrcodegen::data_too_long);
}

// ---- decoding with a real reader ----

std::string zbar_decode(const RgbImage& image) {
    const test::TempDir dir("vyrel-qr-test");
    const fs::path path = dir / "code.png";
    test::write_file(path, test::encode_png(image));
    std::string text = test::run_command("zbarimg --raw -q " + path.string() + " 2>/dev/null");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

class QrDecode : public testing::TestWithParam<std::string> {};

TEST_P(QrDecode, RawBitmapDecodesToTheExactText) {
    EXPECT_EQ(zbar_decode(generate_qr_code_image(GetParam())), GetParam());
}

TEST_P(QrDecode, WindowSizedResampleDecodesToTheExactText) {
    const RgbImage shown = resize_lanczos3(generate_qr_code_image(GetParam()), 150, 150);
    EXPECT_EQ(zbar_decode(shown), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Urls, QrDecode,
                         testing::Values("http://192.168.1.20:5252", "http://127.0.0.1:5252",
                                         "https://smart-otter-river-lamp.trycloudflare.com",
                                         "http://10.0.0.5:5252/?t=Çğ🎉"));

}  // namespace
}  // namespace vyrel
