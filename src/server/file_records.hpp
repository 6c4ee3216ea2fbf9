#pragma once
// A received file's record as one visitor may see it: the PC's own network gets all of it, a tunnel
// visitor everything but where the file lies on the PC.
#include <nlohmann/json.hpp>
#include <vector>

#include "server/visitor.hpp"

namespace vyrel {

struct FileInfo;

// to_json(info), with "path" null for a visitor who may not see paths.
nlohmann::ordered_json file_record(const FileInfo& info, const http::Visitor& visitor);
nlohmann::ordered_json file_records(const std::vector<FileInfo>& files, const http::Visitor& visitor);

}  // namespace vyrel
