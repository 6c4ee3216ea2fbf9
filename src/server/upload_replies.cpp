#include "server/upload_replies.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/system_texts.hpp"
#include "core/file_info.hpp"
#include "server/file_records.hpp"

namespace vyrel {

http::Response upload_success_reply(const std::vector<FileInfo>& saved, const http::Visitor& visitor) {
    nlohmann::ordered_json reply;
    reply["status"] = "success";
    reply["message"] = upload_success_message(saved.size());
    reply["files"] = file_records(saved, visitor);
    return http::Response::json(reply);
}

http::Response upload_failure_reply(std::string_view route, const std::string& file,
                                    const std::string& reason, const std::vector<FileInfo>& saved_before,
                                    const http::Visitor& visitor) {
    log_line("Vyrel Server", std::string(route) + ": " + save_failed_text(file, reason));
    // The reason names paths on the PC, which a tunnel visitor is not told; the console has it whole.
    const std::string told = visitor.may_see_paths() ? reason : std::string(SAVE_FAILED_WITHOUT_PATHS);
    nlohmann::ordered_json reply;
    reply["status"] = "error";
    reply["detail"] = save_failed_text(file, told);
    reply["file"] = file;
    reply["reason"] = told;
    reply["files"] = file_records(saved_before, visitor);
    return http::Response::json(reply, 500);
}

http::Response upload_failure_reply(std::string_view route, const std::string& file,
                                    const std::string& reason, const http::Visitor& visitor) {
    return upload_failure_reply(route, file, reason, {}, visitor);
}

}  // namespace vyrel
