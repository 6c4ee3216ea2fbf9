#pragma once
// The record of one received or listed file, and its JSON form.
#include <cstdint>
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

}  // namespace vyrel
