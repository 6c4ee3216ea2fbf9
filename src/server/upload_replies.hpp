#pragma once
// The replies every upload route gives, so a page reads a plain upload and a resumable one the same way.
#include <string>
#include <string_view>
#include <vector>

#include "server/http_message.hpp"
#include "server/visitor.hpp"

namespace vyrel {

struct FileInfo;

// 200 {"status":"success","message":"N dosya başarıyla bilgisayara kaydedildi.","files":[...]}, the
// records as `visitor` may see them.
http::Response upload_success_reply(const std::vector<FileInfo>& saved, const http::Visitor& visitor);

// A save that failed: logs "{route}: {file} kaydedilemedi: {reason}" and answers 500
// {"status":"error","detail","file","reason","files"}, listing what the request saved before it (a
// visitor who may not see paths gets SAVE_FAILED_WITHOUT_PATHS as the reason).
http::Response upload_failure_reply(std::string_view route, const std::string& file,
                                    const std::string& reason, const std::vector<FileInfo>& saved_before,
                                    const http::Visitor& visitor);
// The same for a request that saved nothing before the failure.
http::Response upload_failure_reply(std::string_view route, const std::string& file,
                                    const std::string& reason, const http::Visitor& visitor);

}  // namespace vyrel
