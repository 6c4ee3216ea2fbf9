#include "core/rgb_image.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vyrel {
namespace {

void check_buffer(const RgbImage& image) {
    if (image.width < 0 || image.height < 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3) {
        throw std::invalid_argument("RGB image: pixel buffer does not match its size");
    }
}

// ---- Lanczos-3 ----

constexpr double LANCZOS_A = 3.0;

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= LANCZOS_A) return 0.0;
    const double pi_x = std::numbers::pi * x;
    return LANCZOS_A * std::sin(pi_x) * std::sin(pi_x / LANCZOS_A) / (pi_x * pi_x);
}

// The taps of one output coordinate along one axis.
struct Taps {
    int first = 0;                // source index of weights[0], before clamping
    std::vector<double> weights;  // sum to 1
};

// Pixel centres are at i + 0.5. When shrinking, the kernel is stretched by the scale factor so
// every source pixel contributes (otherwise it would alias); when enlarging it keeps its width.
std::vector<Taps> compute_taps(int source_size, int target_size) {
    const double scale = static_cast<double>(source_size) / target_size;
    const double stretch = std::max(scale, 1.0);
    const double support = LANCZOS_A * stretch;
    std::vector<Taps> all(static_cast<std::size_t>(target_size));
    for (int out = 0; out < target_size; ++out) {
        const double centre = (out + 0.5) * scale;
        const int first = static_cast<int>(std::floor(centre - support));
        const int last = static_cast<int>(std::ceil(centre + support));
        Taps& taps = all[static_cast<std::size_t>(out)];
        taps.first = first;
        double sum = 0.0;
        for (int i = first; i <= last; ++i) {
            const double w = lanczos3((i + 0.5 - centre) / stretch);
            taps.weights.push_back(w);
            sum += w;
        }
        for (double& w : taps.weights) w /= sum;
    }
    return all;
}

int clamp_index(int i, int size) { return std::clamp(i, 0, size - 1); }

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

RgbImage make_image(int width, int height, Rgb fill) {
    if (width < 0 || height < 0) throw std::invalid_argument("RGB image: negative size");
    RgbImage image{width, height, {}};
    image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < image.pixels.size(); i += 3) {
        image.pixels[i] = fill.r;
        image.pixels[i + 1] = fill.g;
        image.pixels[i + 2] = fill.b;
    }
    return image;
}

RgbImage resize_lanczos3(const RgbImage& source, int width, int height) {
    check_buffer(source);
    if (source.width <= 0 || source.height <= 0) throw std::invalid_argument("Lanczos resize: empty source");
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("Lanczos resize: target size must be positive");

    const auto columns = compute_taps(source.width, width);
    const auto rows = compute_taps(source.height, height);

    // Horizontal pass into a floating-point buffer, so rounding happens once, at the end.
    std::vector<double> across(static_cast<std::size_t>(width) * static_cast<std::size_t>(source.height) * 3);
    for (int y = 0; y < source.height; ++y) {
        const std::uint8_t* row = &source.pixels[static_cast<std::size_t>(y) * source.width * 3];
        double* out_row = &across[static_cast<std::size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            const Taps& taps = columns[static_cast<std::size_t>(x)];
            double sum[3] = {0, 0, 0};
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const std::uint8_t* p = row + clamp_index(taps.first + static_cast<int>(k), source.width) * 3;
                for (int c = 0; c < 3; ++c) sum[c] += taps.weights[k] * p[c];
            }
            for (int c = 0; c < 3; ++c) out_row[x * 3 + c] = sum[c];
        }
    }

    RgbImage result{width, height, {}};
    result.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        const Taps& taps = rows[static_cast<std::size_t>(y)];
        for (std::size_t i = 0; i < stride; ++i) {
            double sum = 0;
            for (std::size_t k = 0; k < taps.weights.size(); ++k) {
                const int sy = clamp_index(taps.first + static_cast<int>(k), source.height);
                sum += taps.weights[k] * across[static_cast<std::size_t>(sy) * stride + i];
            }
            result.pixels[static_cast<std::size_t>(y) * stride + i] = to_byte(sum);
        }
    }
    return result;
}

}  // namespace vyrel
