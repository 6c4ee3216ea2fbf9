#include "server/upload_replies.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "core/receiver.hpp"

namespace vyrel {
namespace {

nlohmann::ordered_json files_json(const std::vector<FileInfo>& files) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& info : files) list.push_back(to_json(info));
    return list;
}

}  // namespace

http::Response upload_success_reply(const std::vector<FileInfo>& saved) {
    nlohmann::ordered_json reply;
    reply["status"] = "success";
    reply["message"] = std::to_string(saved.size()) + " dosya başarıyla bilgisayara kaydedildi.";
    reply["files"] = files_json(saved);
    return http::Response::json(reply);
}

http::Response upload_failure_reply(std::string_view route, const std::string& file,
                                    const std::string& reason, const std::vector<FileInfo>& saved_before) {
    const std::string detail = file + " kaydedilemedi: " + reason;
    log_line("Vyrel Server", std::string(route) + ": " + detail);
    nlohmann::ordered_json reply;
    reply["status"] = "error";
    reply["detail"] = detail;
    reply["file"] = file;
    reply["reason"] = reason;
    reply["files"] = files_json(saved_before);
    return http::Response::json(reply, 500);
}

http::Response upload_failure_reply(std::string_view route, const std::string& file,
                                    const std::string& reason) {
    return upload_failure_reply(route, file, reason, {});
}

}  // namespace vyrel
