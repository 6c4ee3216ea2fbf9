#include "server/file_records.hpp"

#include <nlohmann/json.hpp>

#include "core/file_info.hpp"

namespace vyrel {

nlohmann::ordered_json file_record(const FileInfo& info, const http::Visitor& visitor) {
    auto record = to_json(info);
    if (!visitor.may_see_paths()) record["path"] = nullptr;
    return record;
}

nlohmann::ordered_json file_records(const std::vector<FileInfo>& files, const http::Visitor& visitor) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& info : files) list.push_back(file_record(info, visitor));
    return list;
}

}  // namespace vyrel
