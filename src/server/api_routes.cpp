#include "server/api_routes.hpp"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/beast/core/string.hpp>
#include <locale>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "base/system_texts.hpp"
#include "core/file_receiver.hpp"
#include "core/io_threads.hpp"
#include "core/network.hpp"
#include "core/notifier.hpp"
#include "core/received_log.hpp"
#include "core/shortcut.hpp"
#include "core/tunnel.hpp"
#include "core/work_area.hpp"
#include "platform/files.hpp"
#include "server/file_records.hpp"
#include "server/live_events.hpp"
#include "server/request_body_source.hpp"
#include "server/upload_replies.hpp"
#include "text/ascii.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view RAW_UPLOAD_DEFAULT_NAME = "iphone_aktarim";

// A file part of a parsed form, read back from the parser's memory or, for a part in a temporary file,
// on a lane of the disk's threads.
class FormPartSource final : public UploadSource {
  public:
    explicit FormPartSource(const FormPart& part) : part_(part) {}
    std::string_view filename() const override { return *part_.filename; }
    std::string_view content_type() const override { return part_.content_type; }
    asio::awaitable<std::size_t> read(std::span<char> into) override {
        const SpooledData& data = *part_.data;
        const std::uint64_t offset = offset_;
        std::size_t n = 0;
        if (data.in_memory()) {
            n = data.read(offset, into);
        } else {
            n = co_await IoThreads::instance().run_bulk(
                lane_, [&data, offset, into] { return data.read(offset, into); });
        }
        offset_ += n;
        co_return n;
    }

  protected:
    std::size_t ready_now(std::size_t limit) const override {
        const std::uint64_t left = part_.data->size() - std::min(offset_, part_.data->size());
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, limit));
    }

  private:
    const FormPart& part_;
    std::uint64_t offset_ = 0;
    IoThreads::Lane lane_ = IoThreads::instance().new_lane();
};

std::string raw_upload_name(const http::Request& request) {
    if (const auto* name = request.query("filename"); name != nullptr && !name->empty()) return *name;
    for (const auto* header : {"x-filename", "x-file-name"}) {
        if (const auto value = request.header(header); !value.empty()) return std::string(value);
    }
    return std::string(RAW_UPLOAD_DEFAULT_NAME);
}

}  // namespace

ApiRoutes::ApiRoutes(const Config& config, FileReceiver& receiver, ReceivedLog& received, Notifier& notifier,
                     CloudflareTunnel& tunnel, LiveEvents& live_events,
                     std::chrono::steady_clock::duration folder_opening_interval)
    : config_(config),
      receiver_(receiver),
      received_(received),
      notifier_(notifier),
      tunnel_(tunnel),
      live_events_(live_events),
      folder_opening_interval_(folder_opening_interval) {}

void ApiRoutes::register_with(http::Router& router) {
    using http::bhttp::verb;
    router.add(verb::get, "/api/info", [this](http::Request& request) -> asio::awaitable<http::Response> {
        co_return get_system_info(request.visitor());
    });
    router.add(verb::get, "/api/files",
               [this](http::Request& request) { return list_files(request.visitor()); });
    router.add(verb::get, "/api/folder", [this](http::Request&) { return describe_save_folder(); });
    http::RouteOptions upload_options;
    upload_options.max_body_bytes = http::UNLIMITED_BODY;
    upload_options.streams_large_bodies = true;
    upload_options.is_upload = true;
    router.add(
        verb::post, "/api/upload", [this](http::Request& request) { return handle_upload(request); },
        upload_options);
    // Opening windows on the PC's screen and switching the tunnel are for the PC's own network.
    http::RouteOptions lan_only;
    lan_only.lan_only = true;
    router.add(
        verb::post, "/api/open-folder",
        [this](http::Request&) -> asio::awaitable<http::Response> { co_return open_save_folder(); },
        lan_only);
    router.add(
        verb::post, "/api/tunnel/toggle", [this](http::Request&) { return toggle_tunnel(); }, lan_only);
    router.add(verb::get, "/shortcut/download",
               [this](http::Request&) -> asio::awaitable<http::Response> { co_return download_shortcut(); });
    router.add_websocket("/ws", [this](std::shared_ptr<http::WebSocketConnection> connection) {
        return live_events_.websocket_endpoint(std::move(connection));
    });
}

http::Response ApiRoutes::get_system_info(const http::Visitor& visitor) const {
    const int port = config_.port();
    const std::vector<std::string> ips = get_local_ips();  // one list, so the two fields agree
    const std::string& primary_ip = ips.front();
    const std::string local = local_url(primary_ip, port);
    const TunnelSnapshot tunnel = tunnel_.snapshot();  // one moment, so the tunnel's fields agree
    const auto& public_url = tunnel.public_url;
    nlohmann::ordered_json info;
    // A tunnel visitor is somewhere on the internet: the PC's LAN addresses are none of its business.
    const bool lan = visitor.may_see_addresses();
    info["device_name"] = config_.device_name();
    info["primary_ip"] = lan ? nlohmann::ordered_json(primary_ip) : nlohmann::ordered_json(nullptr);
    info["all_ips"] = lan ? nlohmann::ordered_json(ips) : nlohmann::ordered_json(nullptr);
    info["port"] = port;
    info["local_url"] = lan ? nlohmann::ordered_json(local) : nlohmann::ordered_json(nullptr);
    info["upload_url"] = upload_url(public_url, local);
    info["tunnel_url"] = public_url ? nlohmann::ordered_json(*public_url) : nlohmann::ordered_json(nullptr);
    info["tunnel_running"] = tunnel.is_running();
    info["tunnel_status"] = tunnel.status_text();
    info["save_dir"] = visitor.may_see_paths()
                           ? nlohmann::ordered_json(utf8_from_path(config_.save_dir_path()))
                           : nlohmann::ordered_json(nullptr);
    info["total_files"] = received_.recent_files().size();
    info["tunnel_state"] = tunnel_state_name(tunnel);
    return http::Response::json(info);
}

asio::awaitable<http::Response> ApiRoutes::list_files(http::Visitor visitor) {
    std::vector<FileInfo> files(received_.recent_files().begin(), received_.recent_files().end());
    if (files.empty()) {
        // The folder is found (and made again if it went) here; one scan at a time on its lane.
        const std::filesystem::path folder = config_.save_dir_path();
        files = co_await IoThreads::instance().run(
            folder_scans_, [this, &folder] { return received_.existing_files_in(folder); });
    }
    nlohmann::ordered_json reply;
    reply["files"] = file_records(files, visitor);
    co_return http::Response::json(reply);
}

asio::awaitable<http::Response> ApiRoutes::describe_save_folder() {
    const std::size_t count = co_await folder_count_.count(config_.save_dir_path());
    nlohmann::ordered_json reply;
    reply["file_count"] = count;
    co_return http::Response::json(reply);
}

http::Response ApiRoutes::open_save_folder() {
    const auto now = std::chrono::steady_clock::now();
    if (!last_folder_opening_ || now - *last_folder_opening_ >= folder_opening_interval_) {
        last_folder_opening_ = now;
        notifier_.open_folder();
    }
    nlohmann::ordered_json reply;
    reply["status"] = "ok";
    reply["folder"] = utf8_from_path(config_.save_dir_path());
    return http::Response::json(reply);
}

asio::awaitable<http::Response> ApiRoutes::toggle_tunnel() {
    nlohmann::ordered_json reply;
    if (tunnel_.is_running()) {
        tunnel_.stop_tunnel();
        nlohmann::ordered_json event;
        event["running"] = false;
        event["url"] = nullptr;
        event["status"] = tunnel_status_text(TunnelStatus::off, {});
        co_await live_events_.broadcast_ws("tunnel_updated", std::move(event));
        reply["status"] = "stopped";
        reply["running"] = false;
        co_return http::Response::json(reply);
    }
    // A start already under way (finding, downloading or launching cloudflared) is left alone:
    // there is never more than one tunnel.
    if (!tunnel_.is_starting()) {
        tunnel_.start_tunnel(config_.port(), [](const std::string&) {});
        const auto public_url = tunnel_.public_url();
        nlohmann::ordered_json event;
        event["running"] = true;
        event["url"] = public_url ? nlohmann::ordered_json(*public_url) : nlohmann::ordered_json(nullptr);
        event["status"] = TUNNEL_START_REQUESTED;
        co_await live_events_.broadcast_ws("tunnel_updated", std::move(event));
    }
    reply["status"] = "starting";
    reply["running"] = true;
    co_return http::Response::json(reply);
}

http::Response ApiRoutes::download_shortcut() const {
    http::Response response;
    response.content_type = std::string(SHORTCUT_CONTENT_TYPE);
    const auto bytes = generate_shortcut_plist(upload_url(tunnel_.public_url(), local_url(config_.port())));
    response.body.assign(bytes.begin(), bytes.end());
    for (const auto& [name, value] : shortcut_download_headers()) {
        if (iequals(name, "content-type")) continue;
        response.headers.emplace_back(name, value);
    }
    return response;
}

asio::awaitable<http::Response> ApiRoutes::handle_upload(http::Request& request) {
    const std::string content_type(request.header("content-type"));
    std::vector<FileInfo> saved;
    std::optional<http::Response> failure;
    try {
        // The media type is case-insensitive: "Multipart/Form-Data" is the same type.
        if (boost::algorithm::icontains(content_type, "multipart/form-data", std::locale::classic())) {
            co_await save_form_(request, saved);
        } else {
            const std::string name = raw_upload_name(request);
            http::RequestBodySource source(request, name, content_type);
            saved.push_back(co_await receiver_.save_upload_file(source, name));
        }
    } catch (const SaveError& error) {
        failure = upload_failure_reply("POST /api/upload", error.file_name(), error.what(), saved,
                                       request.visitor());
    }
    co_return failure ? std::move(*failure) : upload_success_reply(saved, request.visitor());
}

asio::awaitable<void> ApiRoutes::save_form_(http::Request& request, std::vector<FileInfo>& saved) {
    // Held for the whole form (and let go of after its files are gone), so that no other save's end
    // removes the work area between two of its parts.
    const WorkFolders::Hold work_folder = hold_work_folder_();
    const fs::path spool = work_folder ? work_folder.path() : fs::temp_directory_path();
    Form form;
    std::exception_ptr failure;
    const auto started = std::chrono::steady_clock::now();
    try {
        form = co_await request.read_form(spool);
        std::vector<std::string> field_names;
        for (const auto& part : form.parts) {
            if (std::find(field_names.begin(), field_names.end(), part.name) == field_names.end()) {
                field_names.push_back(part.name);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        for (const auto& field : field_names) {
            for (const auto& part : form.parts) {
                if (part.name != field || !part.is_file()) continue;
                saved.push_back(co_await save_part_(part, spool, seconds));
            }
        }
    } catch (const SaveError&) {
        failure = std::current_exception();
    }
    if (!form.parts.empty()) {
        // A spooled part's temporary file can take a while to delete (a freshly written GiB: a tenth of
        // a second or more), so the form goes on a disk thread.
        IoThreads::Lane lane = IoThreads::instance().new_lane();
        co_await IoThreads::instance().run(lane, [&form] { form.parts.clear(); });
    }
    if (failure) std::rethrow_exception(failure);
}

WorkFolders::Hold ApiRoutes::hold_work_folder_() {
    // The save folder's work area, so that a part kept in a file takes its name with a rename; where
    // that folder cannot be made, an empty hold: the parts go to the system's temporary folder, and
    // their save tells why it failed.
    try {
        std::error_code ec;
        return receiver_.work_folders().hold(config_.save_dir_path(), ec);
    } catch (const std::exception&) {
        return {};
    }
}

asio::awaitable<FileInfo> ApiRoutes::save_part_(const FormPart& part, const fs::path& spool, double seconds) {
    if (part.data->in_memory() || part.data->file_path().parent_path() != spool ||
        spool.filename() != path_from_utf8(std::string(UPLOAD_WORK_FOLDER))) {
        FormPartSource source(part);
        co_return co_await receiver_.save_upload_file(source);
    }
    // Whole and on the save folder's file system already: it takes its name with a rename.
    const std::uint64_t size = part.data->size();
    const fs::path kept = part.data->take_file();
    std::exception_ptr failure;
    try {
        co_return co_await receiver_.adopt_completed_file(kept, spool.parent_path(), *part.filename,
                                                          part.content_type, size, seconds);
    } catch (const SaveError&) {
        failure = std::current_exception();
    }
    IoThreads::Lane lane = IoThreads::instance().new_lane();
    co_await IoThreads::instance().run(lane, [&kept] {
        std::error_code ec;
        platform::remove_file(kept, ec);
    });
    std::rethrow_exception(failure);
}

}  // namespace vyrel
