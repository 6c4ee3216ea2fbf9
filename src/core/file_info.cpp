#include "core/file_info.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/file_labels.hpp"
#include "core/naming.hpp"
#include "platform/local_time.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {

std::string format_speed(std::uint64_t bytes, double seconds) {
    const double megabytes_per_second = static_cast<double>(bytes) / 1048576.0 / std::max(seconds, 0.001);
    // to_chars ignores the C locale, which the desktop toolkit sets from the environment (a comma in
    // Turkish or German); the record is always written with a point.
    std::array<char, 64> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), megabytes_per_second,
                                   std::chars_format::fixed, 1)
                         .ptr;
    return std::string(text.data(), end) + " MB/s";
}
namespace {

namespace fs = std::filesystem;

std::string format_clock(const std::tm& time, const char* format) {
    std::array<char, 32> text{};
    const auto length = std::strftime(text.data(), text.size(), format, &time);
    return std::string(text.data(), length);
}

}  // namespace

FileInfo make_file_record(const std::string& name, std::string original_name, const fs::path& folder,
                          std::uint64_t size, std::string speed, std::time_t moment) {
    const auto when = platform::local_time(moment);
    FileInfo info;
    info.name = name;
    info.original_name = std::move(original_name);
    info.path = utf8_from_path(folder / path_from_utf8(name));
    info.size = size;
    info.formatted_size = format_size(size);
    info.speed = std::move(speed);
    info.extension = file_extension(name);
    info.category = get_file_category(info.extension);
    info.timestamp = format_clock(when, "%H:%M:%S");
    info.date = format_clock(when, "%d.%m.%Y");
    return info;
}

nlohmann::ordered_json to_json(const FileInfo& info) {
    nlohmann::ordered_json json;
    json["name"] = info.name;
    json["original_name"] = info.original_name;
    json["path"] = info.path;
    json["size"] = info.size;
    json["formatted_size"] = info.formatted_size;
    json["speed"] = info.speed;
    json["category"] = info.category;
    json["extension"] = info.extension;
    json["timestamp"] = info.timestamp;
    json["date"] = info.date;
    return json;
}

}  // namespace vyrel
