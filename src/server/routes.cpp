#include "server/routes.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/log.hpp"
#include "core/receiver.hpp"
#include "server/live_events.hpp"

namespace vyrel {
namespace {

namespace asio = boost::asio;

constexpr std::string_view RAW_UPLOAD_DEFAULT_NAME = "iphone_aktarim";

std::string lower_ascii(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// A file part of a parsed form, read back from the parser's temporary storage.
class FormPartSource final : public UploadSource {
public:
    explicit FormPartSource(const FormPart& part) : part_(part) {}
    std::string_view filename() const override { return *part_.filename; }
    std::string_view content_type() const override { return part_.content_type; }
    asio::awaitable<std::size_t> read(std::span<char> into) override {
        const std::size_t n = part_.data->read(offset_, into);
        offset_ += n;
        co_return n;
    }

private:
    const FormPart& part_;
    std::uint64_t offset_ = 0;
};

// A raw request body as an upload source; a broken connection simply ends the data.
class StreamWrapper final : public UploadSource {
public:
    StreamWrapper(http::Request& request, std::string filename, std::string content_type)
        : request_(request), filename_(std::move(filename)), content_type_(std::move(content_type)) {}
    std::string_view filename() const override { return filename_; }
    std::string_view content_type() const override { return content_type_; }
    asio::awaitable<std::size_t> read(std::span<char> into) override {
        try {
            co_return co_await request_.read_body(into);
        } catch (const std::exception&) {
            co_return 0;
        }
    }

private:
    http::Request& request_;
    std::string filename_;
    std::string content_type_;
};

std::string raw_upload_name(const http::Request& request) {
    if (const auto* name = request.query("filename"); name != nullptr && !name->empty()) return *name;
    for (const auto* header : {"x-filename", "x-file-name"}) {
        if (const auto value = request.header(header); !value.empty()) return std::string(value);
    }
    return std::string(RAW_UPLOAD_DEFAULT_NAME);
}

http::Response upload_reply(const std::vector<FileInfo>& saved) {
    nlohmann::ordered_json reply;
    reply["status"] = "success";
    reply["message"] = std::to_string(saved.size()) + " dosya başarıyla bilgisayara kaydedildi.";
    reply["files"] = nlohmann::ordered_json::array();
    for (const auto& info : saved) reply["files"].push_back(to_json(info));
    return http::Response::json(reply);
}

// A save that failed names the file and the reason, and lists what the request saved before it.
http::Response save_failure_reply(const SaveError& error, const std::vector<FileInfo>& saved) {
    const std::string detail = error.file_name() + " kaydedilemedi: " + error.what();
    log_line("Vyrel Server", "POST /api/upload: " + detail);
    nlohmann::ordered_json reply;
    reply["status"] = "error";
    reply["detail"] = detail;
    reply["file"] = error.file_name();
    reply["reason"] = error.what();
    reply["files"] = nlohmann::ordered_json::array();
    for (const auto& info : saved) reply["files"].push_back(to_json(info));
    return http::Response::json(reply, 500);
}

}  // namespace

Routes::Routes(FileReceiver& receiver, LiveEvents& live_events) : receiver_(receiver), live_events_(live_events) {}

void Routes::register_with(http::Router& router) {
    http::RouteOptions upload_options;
    upload_options.max_body_bytes = http::UNLIMITED_BODY;
    upload_options.streams_large_bodies = true;
    router.add(http::bhttp::verb::post, "/api/upload",
               [this](http::Request& request) { return handle_upload(request); }, upload_options);
    router.add_websocket("/ws", [this](std::shared_ptr<http::WebSocketConnection> connection) {
        return live_events_.websocket_endpoint(std::move(connection));
    });
}

asio::awaitable<http::Response> Routes::handle_upload(http::Request& request) {
    const std::string content_type(request.header("content-type"));
    std::vector<FileInfo> saved;
    try {
        // The media type is case-insensitive: "Multipart/Form-Data" is the same type.
        if (lower_ascii(content_type).find("multipart/form-data") != std::string::npos) {
            const Form form = co_await request.read_form();
            std::vector<std::string> field_names;
            for (const auto& part : form.parts) {
                if (std::find(field_names.begin(), field_names.end(), part.name) == field_names.end()) {
                    field_names.push_back(part.name);
                }
            }
            for (const auto& field : field_names) {
                for (const auto& part : form.parts) {
                    if (part.name != field || !part.is_file()) continue;
                    FormPartSource source(part);
                    saved.push_back(co_await receiver_.save_upload_file(source));
                }
            }
        } else {
            const std::string name = raw_upload_name(request);
            StreamWrapper source(request, name, content_type);
            saved.push_back(co_await receiver_.save_upload_file(source, name));
        }
    } catch (const SaveError& error) {
        co_return save_failure_reply(error, saved);
    }
    co_return upload_reply(saved);
}

}  // namespace vyrel
