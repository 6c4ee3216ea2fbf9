#pragma once
// The QR code image the desktop window shows.
#include <string_view>

#include "core/rgb_image.hpp"

namespace vyrel {

inline constexpr int QR_MODULE_PIXELS = 6;
inline constexpr int QR_BORDER_MODULES = 2;  // narrower than the standard's 4; phones read it fine
inline constexpr Rgb QR_DARK{0x0f, 0x17, 0x2a};
inline constexpr Rgb QR_LIGHT{0xff, 0xff, 0xff};

// The QR code of `data` (UTF-8 text) at error-correction level M, in the smallest version that holds
// it, drawn with 6 x 6 pixel modules and a 2-module light border: a square of
// (17 + 4 * version + 4) * 6 pixels. Scaling for display is the caller's business.
// Throws qrcodegen::data_too_long (a std::length_error) when even version 40 cannot hold the data.
RgbImage generate_qr_code_image(std::string_view data);

}  // namespace vyrel
