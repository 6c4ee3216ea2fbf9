#pragma once
// A plain 8-bit RGB bitmap and a Lanczos-3 resampler: enough for the QR code image, independent of
// any widget toolkit.
#include <cstdint>
#include <vector>

namespace vyrel {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 8-bit RGB, row-major, no padding between rows.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 3

    // Unchecked access; x in [0, width), y in [0, height).
    Rgb at(int x, int y) const {
        const auto* p = &pixels[offset(x, y)];
        return {p[0], p[1], p[2]};
    }
    void set(int x, int y, Rgb colour) {
        auto* p = &pixels[offset(x, y)];
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }

  private:
    std::size_t offset(int x, int y) const {
        return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
               3;
    }
};

// A width x height image of one colour. Throws std::invalid_argument for a negative size.
RgbImage make_image(int width, int height, Rgb fill);

// Separable Lanczos-3 resampling to width x height, for shrinking and enlarging alike. Edge pixels
// are repeated beyond the border. Throws std::invalid_argument when a size is not positive or the
// source's pixel buffer does not match its size.
RgbImage resize_lanczos3(const RgbImage& source, int width, int height);

}  // namespace vyrel
