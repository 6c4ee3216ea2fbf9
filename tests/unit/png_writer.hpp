#pragma once
// A PNG writer for the tests: they look at images the program computes (the QR code, resampled
// bitmaps) with real decoders (zbarimg, ImageMagick), which read files.
#include <cstdint>
#include <vector>

#include "core/rgb_image.hpp"

namespace vyrel::test {

// A complete PNG file (8-bit truecolour, no interlace). The pixel data is zlib-wrapped in stored
// deflate blocks: no compression, but any PNG reader takes it. Throws std::invalid_argument when the
// image is empty or its pixel buffer does not match its size.
std::vector<std::uint8_t> encode_png(const RgbImage& image);

}  // namespace vyrel::test
