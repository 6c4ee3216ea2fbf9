#include "core/file_info.hpp"

#include <nlohmann/json.hpp>

namespace vyrel {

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
