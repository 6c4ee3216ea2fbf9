#include "core/file_labels.hpp"

#include <array>

#include "text/lower_case.hpp"

namespace vyrel {
namespace {

struct CategoryRow {
    std::string_view name;
    std::array<std::string_view, 12> extensions;
};

constexpr CategoryRow CATEGORIES[] = {
    {"photo", {"jpg", "jpeg", "png", "heic", "heif", "dng", "webp", "gif", "tiff", "bmp"}},
    {"video", {"mov", "mp4", "m4v", "mkv", "avi", "webm"}},
    {"document",
     {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "rtf", "pages", "numbers", "keynote"}},
    {"audio", {"m4a", "mp3", "wav", "aac", "flac"}},
    {"archive", {"zip", "rar", "7z", "tar", "gz"}},
};

// "{whole}.{decimals}" of n / 2^shift, correctly rounded with ties to even, in integers so that the
// result does not depend on the platform's floating-point printing.
std::string fixed_quotient(std::uint64_t n, unsigned shift, unsigned decimals) {
    const std::uint64_t scale = decimals == 1 ? 10 : 100;
    const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    const std::uint64_t scaled = (n & mask) * scale;
    std::uint64_t total = (n >> shift) * scale + (scaled >> shift);
    const std::uint64_t rest = scaled & mask;
    if (rest > half || (rest == half && (total & 1) != 0)) ++total;
    std::string fraction = std::to_string(total % scale);
    fraction.insert(0, decimals - fraction.size(), '0');
    return std::to_string(total / scale) + "." + fraction;
}

}  // namespace

std::string format_size(std::uint64_t size_bytes) {
    constexpr std::uint64_t KB = 1024;
    constexpr std::uint64_t MB = KB * 1024;
    constexpr std::uint64_t GB = MB * 1024;
    if (size_bytes < KB) return std::to_string(size_bytes) + " B";
    if (size_bytes < MB) return fixed_quotient(size_bytes, 10, 1) + " KB";
    if (size_bytes < GB) return fixed_quotient(size_bytes, 20, 1) + " MB";
    return fixed_quotient(size_bytes, 30, 2) + " GB";
}

std::string get_file_category(std::string_view extension) {
    std::string key = to_lower_unicode(extension);
    key.erase(0, key.find_first_not_of('.'));
    for (const auto& row : CATEGORIES) {
        for (auto listed : row.extensions)
            if (!listed.empty() && listed == key) return std::string(row.name);
    }
    return "other";
}

}  // namespace vyrel
