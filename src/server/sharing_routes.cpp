#include "server/sharing_routes.hpp"

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <memory>
#include <system_error>

#include "base/system_texts.hpp"
#include "core/notifier.hpp"
#include "core/outbox.hpp"
#include "platform/files.hpp"
#include "server/byte_range.hpp"
#include "server/live_events.hpp"
#include "server/static_files.hpp"
#include "server/streamed_body.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace vyrel {
namespace {

namespace asio = boost::asio;

constexpr std::string_view OUTBOX_PREFIX = "/api/outbox/";

// Content-Disposition for a download named `name` (RFC 6266): an ASCII stand-in for old clients, and
// the real name, percent-encoded UTF-8, in filename*.
std::string attachment_header(const std::string& name) {
    std::string plain;
    for (const char32_t c : decode_utf8(name)) {
        const bool safe = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%';
        plain.push_back(safe ? static_cast<char>(c) : '_');
    }
    std::string encoded;
    for (const unsigned char c : replace_invalid_utf8(name)) {
        const bool attr_char =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (attr_char) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            append_hex(encoded, c, HexCase::upper);
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

// A type the browser would show or run in place goes as plain bytes: an offer is only ever saved.
std::string download_content_type(const OfferedFile& offer) {
    auto type = content_type_for(offer.path);
    const auto media = ascii_lower(type.substr(0, type.find(';')));
    if (media == "text/html" || media == "application/xhtml+xml" || media == "image/svg+xml" ||
        media == "text/javascript" || media == "application/xml" || media == "text/xml") {
        return "application/octet-stream";
    }
    return type;
}

// An offered file opened for reading, and how it stands against its offer.
struct OpenedOffer {
    OfferState state = OfferState::gone;
    std::shared_ptr<platform::File> file;
};

OpenedOffer open_offer(const OfferedFile& offer) {
    OpenedOffer opened;
    std::error_code ec;
    auto file = platform::open_file_for_reading(offer.path, ec);
    // Looked at after it is open: what is read is what was checked, short of a write from now on.
    opened.state = check_offer(offer);
    if (!file && opened.state == OfferState::unchanged) opened.state = OfferState::gone;
    if (opened.state == OfferState::unchanged)
        opened.file = std::make_shared<platform::File>(std::move(file));
    return opened;
}

// The bytes [first, first + length) of an open file, read on a lane of the disk's threads.
class OfferedFileBody final : public http::StreamedBody {
  public:
    OfferedFileBody(std::shared_ptr<platform::File> file, http::ByteRange range)
        : file_(std::move(file)), range_(range) {}
    std::uint64_t length() const override { return range_.length; }
    asio::awaitable<void> read(std::span<char> into) override {
        const bool first_piece = !started_;
        started_ = true;
        co_await IoThreads::instance().run_bulk(lane_, [this, into, first_piece] {
            std::error_code ec;
            if (first_piece && !file_->seek(range_.first, ec)) throw std::system_error(ec, "cannot seek");
            if (!file_->read(into, ec)) throw std::system_error(ec, "cannot read the offered file");
        });
    }

  private:
    std::shared_ptr<platform::File> file_;
    http::ByteRange range_;
    bool started_ = false;
    IoThreads::Lane lane_ = IoThreads::instance().new_lane();
};

// The range the request wants, or the whole file when its If-Range names another version.
http::RangeWanted wanted_range(const http::Request& request, const std::string& etag, std::uint64_t size) {
    const auto if_range = request.header("If-Range");
    if (!if_range.empty() && if_range != etag) return {};
    return http::read_range(request.header("Range"), size);
}

http::Response file_reply(const http::Request& request, const OfferedFile& offer,
                          std::shared_ptr<platform::File> file) {
    const std::string etag = "\"" + offer.id + "\"";  // a changed file is a new offer with a new id
    const auto wanted = wanted_range(request, etag, offer.size);
    if (wanted.answer == http::RangeWanted::Answer::unsatisfiable) {
        auto refused = http::Response::detail(416, NOT_IN_FILE_TEXT);
        refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(offer.size));
        return refused;
    }
    http::Response response;
    response.content_type = download_content_type(offer);
    response.headers = {{"Content-Disposition", attachment_header(offer.name)},
                        {"Accept-Ranges", "bytes"},
                        {"ETag", etag},
                        {"Cache-Control", "no-cache"},
                        {"X-Content-Type-Options", "nosniff"}};
    http::ByteRange range{0, offer.size};
    if (wanted.answer == http::RangeWanted::Answer::part) {
        range = wanted.range;
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                           std::to_string(range.first + range.length - 1) +
                                                           "/" + std::to_string(offer.size));
    }
    response.stream = std::make_shared<OfferedFileBody>(std::move(file), range);
    return response;
}

// Whether the request says its body is JSON in UTF-8 (the charset may be left out).
bool is_utf8_json(std::string_view content_type) {
    const auto semicolon = content_type.find(';');
    if (!iequals(trimmed(content_type.substr(0, semicolon)), "application/json")) return false;
    if (semicolon == std::string_view::npos) return true;
    const auto parameter = ascii_lower(trimmed(content_type.substr(semicolon + 1)));
    return parameter.empty() || parameter == "charset=utf-8" || parameter == "charset=\"utf-8\"";
}

// The whole body, at most the route's limit (413 with our words past it).
asio::awaitable<std::string> read_text_body(http::Request& request) {
    std::string body;
    std::array<char, 16 * 1024> piece{};
    for (;;) {
        const std::size_t n = co_await request.read_body(piece);
        if (n == 0) break;
        body.append(piece.data(), n);
    }
    if (request.body_state() == http::Request::BodyState::too_large)
        throw http::HttpError(413, std::string(TEXT_TOO_LONG_TEXT));
    co_return body;
}

// The text of a body, checked; throws HttpError with the reason otherwise.
std::string text_of(const std::string& body) {
    if (!is_valid_utf8(body)) throw http::HttpError(400, std::string(TEXT_NOT_UTF8_TEXT));
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("text") ||
        !parsed["text"].is_string())
        throw http::HttpError(400, std::string(TEXT_BAD_BODY_TEXT));
    auto text = parsed["text"].get<std::string>();
    if (text.size() > MAX_TEXT_BYTES) throw http::HttpError(413, std::string(TEXT_TOO_LONG_TEXT));
    if (trimmed(text).empty()) throw http::HttpError(400, std::string(TEXT_EMPTY_TEXT));
    return text;
}

}  // namespace

SharingRoutes::SharingRoutes(Outbox& outbox, TextStore& texts, Notifier& notifier, LiveEvents& live_events,
                             std::size_t texts_per_minute_per_peer)
    : outbox_(outbox),
      texts_(texts),
      notifier_(notifier),
      live_events_(live_events),
      texts_per_peer_(texts_per_minute_per_peer, std::chrono::minutes(1), http::TEXTS_PER_PEER) {
    outbox_.add_listener([this] { post_lan_event_("outbox_updated", outbox_json_()); });
    texts_.add_listener([this](const TextMessage& message, TextStore::Direction direction) {
        post_lan_event_(direction == TextStore::Direction::received ? "text_received" : "pc_text",
                        to_json(message));
    });
}

void SharingRoutes::register_with(http::Router& router) {
    using http::bhttp::verb;
    // What the PC offers is for its own network: never for a stranger through the tunnel.
    http::RouteOptions lan_only;
    lan_only.lan_only = true;
    router.add(
        verb::get, "/api/outbox",
        [this](http::Request&) -> asio::awaitable<http::Response> { co_return list_outbox(); }, lan_only);
    router.add_prefix(
        verb::get, std::string(OUTBOX_PREFIX), [this](http::Request& request) { return download(request); },
        lan_only);
    router.add(
        verb::get, "/api/texts",
        [this](http::Request&) -> asio::awaitable<http::Response> { co_return list_texts(); }, lan_only);
    http::RouteOptions text_options;
    text_options.max_body_bytes = MAX_TEXT_BODY_BYTES;
    router.add(
        verb::post, "/api/text", [this](http::Request& request) { return receive_text(request); },
        text_options);
}

void SharingRoutes::start(asio::io_context& io_context) {
    const std::lock_guard lock(loop_mutex_);
    loop_ = io_context.get_executor();
}

void SharingRoutes::loop_ended() {
    const std::lock_guard lock(loop_mutex_);
    loop_.reset();
}

nlohmann::ordered_json SharingRoutes::outbox_json_() const {
    auto files = nlohmann::ordered_json::array();
    for (const auto& file : outbox_.files()) files.push_back(to_json(file));
    nlohmann::ordered_json json;
    json["files"] = std::move(files);
    return json;
}

http::Response SharingRoutes::list_outbox() const {
    auto response = http::Response::json(outbox_json_());
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

asio::awaitable<http::Response> SharingRoutes::download(http::Request& request) {
    const auto offer = outbox_.find(request.path().substr(OUTBOX_PREFIX.size()));
    if (!offer) co_return http::Response::detail(404, NOT_OFFERED_TEXT);
    auto lane = IoThreads::instance().new_lane();
    auto opened = co_await IoThreads::instance().run(lane, [&offer] { return open_offer(*offer); });
    if (opened.state == OfferState::gone) co_return http::Response::detail(404, FILE_GONE_TEXT);
    if (opened.state == OfferState::changed) co_return http::Response::detail(409, FILE_CHANGED_TEXT);
    co_return file_reply(request, *offer, std::move(opened.file));
}

asio::awaitable<http::Response> SharingRoutes::receive_text(http::Request& request) {
    if (auto refusal = texts_per_peer_.take(request.visitor().peer)) co_return std::move(*refusal);
    if (!is_utf8_json(request.header("Content-Type")))
        co_return http::Response::detail(415, TEXT_NOT_JSON_TEXT);
    const auto body = co_await read_text_body(request);
    if (!request.body_complete()) co_return http::Response::detail(400, "The request body ended early");
    auto message = texts_.add_received(text_of(body), request.visitor().peer);
    notifier_.announce_text(message.text);
    nlohmann::ordered_json reply;
    reply["status"] = "ok";
    reply["text"] = to_json(message);
    co_return http::Response::json(reply);
}

http::Response SharingRoutes::list_texts() const {
    nlohmann::ordered_json json;
    json["from_pc"] = nlohmann::ordered_json::array();
    for (const auto& message : texts_.sent()) json["from_pc"].push_back(to_json(message));
    json["from_phones"] = nlohmann::ordered_json::array();
    for (const auto& message : texts_.received()) json["from_phones"].push_back(to_json(message));
    auto response = http::Response::json(json);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

void SharingRoutes::post_lan_event_(std::string event, nlohmann::ordered_json data) {
    const std::lock_guard lock(loop_mutex_);
    if (!loop_) return;
    asio::co_spawn(*loop_, live_events_.broadcast_lan(std::move(event), std::move(data)), asio::detached);
}

}  // namespace vyrel
