#pragma once
// The record of one received or listed file, and its JSON form.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace vyrel {

// Its ten keys travel in this order in every JSON text.
struct FileInfo {
    std::string name;
    std::string original_name;
    std::string path;
    std::uint64_t size = 0;
    std::string formatted_size;
    std::string speed;
    std::string category;
    std::string extension;
    std::string timestamp;
    std::string date;

    friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

nlohmann::ordered_json to_json(const FileInfo& info);

// "{x:.1f} MB/s" for a byte count over a duration, the duration taken as at least a millisecond.
std::string format_speed(std::uint64_t bytes, double seconds);

// The record of the file `name` in `folder`: its size, speed text and local time `moment`, with the
// size as text, extension and category that follow from them.
FileInfo make_file_record(const std::string& name, std::string original_name,
                          const std::filesystem::path& folder, std::uint64_t size, std::string speed,
                          std::time_t moment);

}  // namespace vyrel
