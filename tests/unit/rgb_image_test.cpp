#include "core/rgb_image.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "png_writer.hpp"
#include "test_support.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using test::encode_png;
using test::run_command;
using test::TempDir;
using test::write_file;

RgbImage pattern_image(int width, int height, unsigned seed) {
    std::mt19937 rng(seed);
    RgbImage image = make_image(width, height, {});
    for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(rng());
    return image;
}

// An independent PNG reader: Python's zlib checks every CRC, the zlib stream and the pixel data.
constexpr const char* PNG_CHECK = R"PY(
import struct, sys, zlib
png, raw = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
assert png[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, chunks = 8, []
while pos < len(png):
    n, kind = struct.unpack('>I4s', png[pos:pos + 8])
    data = png[pos + 8:pos + 8 + n]
    (crc,) = struct.unpack('>I', png[pos + 8 + n:pos + 12 + n])
    assert crc == zlib.crc32(kind + data), 'crc of ' + kind.decode()
    chunks.append((kind, data))
    pos += 12 + n
assert [k for k, _ in chunks] == [b'IHDR', b'IDAT', b'IEND'], 'chunk order'
w, h, depth, colour, comp, filt, lace = struct.unpack('>IIBBBBB', chunks[0][1])
assert (depth, colour, comp, filt, lace) == (8, 2, 0, 0, 0), 'header'
lines = zlib.decompress(chunks[1][1])
stride = w * 3
assert len(lines) == h * (stride + 1), 'length'
assert all(lines[y * (stride + 1)] == 0 for y in range(h)), 'filter'
pixels = b''.join(lines[y * (stride + 1) + 1:(y + 1) * (stride + 1)] for y in range(h))
assert pixels == raw, 'pixels'
print('ok', w, h)
)PY";

TEST(Png, IndependentReaderGetsTheSamePixels) {
    const TempDir dir("vyrel-image-test");
    const fs::path script = dir / "png_check.py";
    write_file(script, PNG_CHECK);
    // 211 x 113 needs more than one stored deflate block (65535 bytes each).
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{211, 113}}) {
        const RgbImage image = pattern_image(w, h, static_cast<unsigned>(w * 1000 + h));
        const fs::path png = dir / "image.png";
        const fs::path raw = dir / "image.rgb";
        write_file(png, encode_png(image));
        write_file(raw, image.pixels);
        EXPECT_EQ(run_command("/usr/bin/python3 " + script.string() + " " + png.string() + " " +
                              raw.string() + " 2>&1"),
                  "ok " + std::to_string(w) + " " + std::to_string(h) + "\n");
    }
}

TEST(Png, RejectsAnEmptyOrInconsistentImage) {
    EXPECT_THROW(encode_png(RgbImage{}), std::invalid_argument);
    EXPECT_THROW(encode_png(RgbImage{2, 2, std::vector<std::uint8_t>(11)}), std::invalid_argument);
}

struct ResizeCase {
    int source_width, source_height, width, height;
};

class Lanczos : public testing::TestWithParam<ResizeCase> {};

TEST_P(Lanczos, ConstantImageStaysConstantAtTheAskedSize) {
    const auto c = GetParam();
    const Rgb colour{0x0f, 0x17, 0x2a};
    const RgbImage result =
        resize_lanczos3(make_image(c.source_width, c.source_height, colour), c.width, c.height);
    ASSERT_EQ(result.width, c.width);
    ASSERT_EQ(result.height, c.height);
    ASSERT_EQ(result.pixels.size(), static_cast<std::size_t>(c.width * c.height * 3));
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) ASSERT_EQ(result.at(x, y), colour) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Lanczos,
                         testing::Values(ResizeCase{198, 198, 150, 150}, ResizeCase{10, 12, 37, 41},
                                         ResizeCase{1, 1, 5, 3}, ResizeCase{5, 4, 1, 1},
                                         ResizeCase{150, 80, 33, 200}, ResizeCase{300, 7, 7, 300}));

TEST(LanczosResize, SameSizeGivesTheSameImage) {
    const RgbImage source = pattern_image(31, 17, 7);
    const RgbImage result = resize_lanczos3(source, 31, 17);
    EXPECT_EQ(result.width, 31);
    EXPECT_EQ(result.height, 17);
    EXPECT_EQ(result.pixels, source.pixels);
}

TEST(LanczosResize, ShrinkingAveragesInsteadOfPickingPixels) {
    // Alternating black and white columns shrunk by 3: a kernel not widened by the scale would
    // land on single source pixels and keep the stripes; the widened one gives even grey.
    RgbImage stripes = make_image(90, 6, {0, 0, 0});
    for (int y = 0; y < stripes.height; ++y) {
        for (int x = 1; x < stripes.width; x += 2) stripes.set(x, y, {255, 255, 255});
    }
    const RgbImage result = resize_lanczos3(stripes, 30, 6);
    for (int x = 3; x < 27; ++x) {  // away from the repeated edges
        const Rgb p = result.at(x, 3);
        EXPECT_NEAR(p.r, 128, 20) << x;
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.r, p.b);
    }
}

TEST(LanczosResize, EnlargingKeepsFlatAreasAndOrder) {
    // A black half and a white half doubled: far from the step the halves stay pure, and the
    // step stays where it was.
    RgbImage step = make_image(20, 2, {0, 0, 0});
    for (int y = 0; y < 2; ++y) {
        for (int x = 10; x < 20; ++x) step.set(x, y, {255, 255, 255});
    }
    const RgbImage result = resize_lanczos3(step, 40, 4);
    for (int x = 0; x < 12; ++x) EXPECT_EQ(result.at(x, 1).r, 0) << x;
    for (int x = 28; x < 40; ++x) EXPECT_EQ(result.at(x, 1).r, 255) << x;
    EXPECT_LT(result.at(19, 1).r, 128);
    EXPECT_GT(result.at(20, 1).r, 128);
}

TEST(LanczosResize, RejectsBadSizes) {
    const RgbImage source = make_image(4, 4, {1, 2, 3});
    EXPECT_THROW(resize_lanczos3(source, 0, 4), std::invalid_argument);
    EXPECT_THROW(resize_lanczos3(source, 4, -1), std::invalid_argument);
    EXPECT_THROW(resize_lanczos3(RgbImage{}, 4, 4), std::invalid_argument);
    EXPECT_THROW(resize_lanczos3(RgbImage{4, 4, std::vector<std::uint8_t>(5)}, 4, 4), std::invalid_argument);
}

}  // namespace
}  // namespace vyrel
