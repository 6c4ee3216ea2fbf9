#include "server/upload_replies.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "core/receiver.hpp"
#include "server/file_records.hpp"

namespace vyrel {

http::Response upload_success_reply(const std::vector<FileInfo>& saved, const http::Visitor& visitor) {
    nlohmann::ordered_json reply;
    reply["status"] = "success";
    reply["message"] = std::to_string(saved.size()) + " dosya başarıyla bilgisayara kaydedildi.";
    reply["files"] = file_records(saved, visitor);
    return http::Response::json(reply);
}

http::Response upload_failure_reply(std::string_view route, const std::string& file,
                                    const std::string& reason, const std::vector<FileInfo>& saved_before,
                                    const http::Visitor& visitor) {
    const std::string detail = file + " kaydedilemedi: " + reason;
    log_line("Vyrel Server", std::string(route) + ": " + detail);
    nlohmann::ordered_json reply;
    reply["status"] = "error";
    reply["detail"] = detail;
    reply["file"] = file;
    reply["reason"] = reason;
    reply["files"] = file_records(saved_before, visitor);
    return http::Response::json(reply, 500);
}

http::Response upload_failure_reply(std::string_view route, const std::string& file,
                                    const std::string& reason) {
    return upload_failure_reply(route, file, reason, {}, http::Visitor{});
}

}  // namespace vyrel
