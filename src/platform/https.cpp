#include "platform/https.hpp"

// The error categories of the HTTPS client, the same on every system.
namespace vyrel::platform {
namespace {

class HttpsCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "https"; }
    std::string message(int code) const override {
        switch (static_cast<HttpsError>(code)) {
            case HttpsError::stopped_by_writer:
                return "stopped by the writer";
            case HttpsError::certificate_file_not_accepted:
                return "a certificate file cannot be used here: Windows verifies against its own store";
            case HttpsError::not_https:
                return "only HTTPS is allowed";
        }
        return "HTTPS error " + std::to_string(code);
    }
};

class HttpStatusCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "http status"; }
    std::string message(int status) const override { return "HTTP status " + std::to_string(status); }
};

}  // namespace

const std::error_category& https_category() {
    static const HttpsCategory category;
    return category;
}

std::error_code make_error_code(HttpsError error) { return {static_cast<int>(error), https_category()}; }

const std::error_category& http_status_category() {
    static const HttpStatusCategory category;
    return category;
}

}  // namespace vyrel::platform
