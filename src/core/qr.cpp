#include "core/qr.hpp"

#include <qrcodegen.hpp>
#include <string>
#include <vector>

namespace vyrel {
namespace {

std::vector<qrcodegen::QrSegment> segments_for(std::string_view data) {
    // The encoder's text entry point stops at a NUL byte; such data goes in whole as bytes.
    if (data.find('\0') != std::string_view::npos) {
        return {qrcodegen::QrSegment::makeBytes(std::vector<std::uint8_t>(data.begin(), data.end()))};
    }
    return qrcodegen::QrSegment::makeSegments(std::string(data).c_str());
}

}  // namespace

RgbImage generate_qr_code_image(std::string_view data) {
    // Level M exactly: no raising of the level when the chosen version would have room for more.
    const auto code = qrcodegen::QrCode::encodeSegments(segments_for(data), qrcodegen::QrCode::Ecc::MEDIUM,
                                                        qrcodegen::QrCode::MIN_VERSION,
                                                        qrcodegen::QrCode::MAX_VERSION, -1, false);
    const int modules = code.getSize() + 2 * QR_BORDER_MODULES;
    const int side = modules * QR_MODULE_PIXELS;
    RgbImage image = make_image(side, side, QR_LIGHT);
    for (int my = 0; my < code.getSize(); ++my) {
        for (int mx = 0; mx < code.getSize(); ++mx) {
            if (!code.getModule(mx, my)) continue;
            const int x0 = (mx + QR_BORDER_MODULES) * QR_MODULE_PIXELS;
            const int y0 = (my + QR_BORDER_MODULES) * QR_MODULE_PIXELS;
            for (int y = y0; y < y0 + QR_MODULE_PIXELS; ++y) {
                for (int x = x0; x < x0 + QR_MODULE_PIXELS; ++x) image.set(x, y, QR_DARK);
            }
        }
    }
    return image;
}

}  // namespace vyrel
