#include "server/upload_sessions.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/config.hpp"
#include "base/log.hpp"
#include "base/system_texts.hpp"
#include "core/file_receiver.hpp"
#include "core/sha256.hpp"
#include "server/file_records.hpp"
#include "server/request_body_source.hpp"
#include "server/upload_replies.hpp"
#include "text/ascii.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
using http::bhttp::verb;

constexpr std::string_view SESSIONS_PATH = "/api/upload/session";
constexpr std::string_view SESSION_PREFIX = "/api/upload/session/";
constexpr std::string_view CHUNK_PART = "/chunk/";
constexpr std::string_view HASH_HEADER = "x-chunk-sha256";
constexpr std::string_view TAG = "Vyrel Server";

struct Target {
    std::string id;
    std::optional<std::uint64_t> chunk;  // set for .../chunk/{index}
};

// "{id}" or "{id}/chunk/{index}" after the prefix; the index in plain decimal digits.
std::optional<Target> parse_target(std::string_view path, bool with_chunk) {
    if (!path.starts_with(SESSION_PREFIX)) return std::nullopt;
    std::string_view rest = path.substr(SESSION_PREFIX.size());
    Target target;
    const auto slash = rest.find('/');
    target.id = std::string(rest.substr(0, slash));
    if (!is_session_id(target.id)) return std::nullopt;
    if (!with_chunk) {
        if (slash != std::string_view::npos) return std::nullopt;
        return target;
    }
    if (slash == std::string_view::npos) return std::nullopt;
    rest = rest.substr(slash);
    if (!rest.starts_with(CHUNK_PART)) return std::nullopt;
    const std::string_view digits = rest.substr(CHUNK_PART.size());
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t index = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), index);
    target.chunk = index;
    return target;
}

nlohmann::ordered_json session_json(const UploadSession& session, const http::Visitor& visitor) {
    nlohmann::ordered_json json;
    json["id"] = session.id();
    json["name"] = session.name();
    json["size"] = session.size();
    json["chunk_size"] = session.chunk_size();
    json["chunk_count"] = session.chunk_count();
    json["received_bytes"] = session.file() ? session.size() : session.received_bytes();
    json["missing"] = session.file() ? std::vector<std::uint64_t>{} : session.missing_chunks();
    json["complete"] = session.file().has_value();
    json["file"] = session.file() ? file_record(*session.file(), visitor) : nullptr;
    return json;
}

// "application/json", in any case, with or without parameters.
bool is_json_media_type(std::string_view content_type) {
    const auto type = content_type.substr(0, content_type.find(';'));
    const auto first = type.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    const auto last = type.find_last_not_of(" \t");
    return iequals(type.substr(first, last - first + 1), "application/json");
}

http::HttpError not_found() { return http::HttpError(404, "Upload session not found"); }

// Reads a small body whole (the route caps it).
asio::awaitable<std::string> read_small_body(http::Request& request) {
    std::string body;
    std::vector<char> piece(16 * 1024);
    for (;;) {
        const std::size_t n = co_await request.read_body(piece);
        if (n == 0) break;
        body.append(piece.data(), n);
    }
    if (request.body_state() == http::Request::BodyState::too_large) {
        throw http::HttpError(413, "The request body is too large");
    }
    if (!request.body_complete()) throw http::HttpError(400, "The request body ended early");
    co_return body;
}

// The body's next piece, read into `buffer`; empty at its end and when it is malformed (the server
// answers a malformed body 400 whatever the route replies).
asio::awaitable<std::span<const char>> next_piece(http::RequestBodySource& body, std::vector<char>& buffer) {
    std::size_t got = 0;
    try {
        got = co_await body.read_sized(buffer, SAVE_CHUNK_SIZE);
    } catch (const std::exception&) {
        got = 0;
    }
    co_return std::span<const char>(buffer.data(), got);
}

// Reads and drops what is left of a body; true when it ended whole.
asio::awaitable<bool> drain(http::Request& request) {
    http::RequestBodySource body(request, {}, {});
    std::vector<char> buffer;
    for (;;) {
        const auto piece = co_await next_piece(body, buffer);
        if (piece.empty()) break;
    }
    co_return request.body_complete();
}

// A chunk PUT whose target, length and hash header passed their checks.
struct ChunkPut {
    std::string id;
    std::shared_ptr<UploadSession> session;
    std::uint64_t index = 0;
    std::uint64_t expected = 0;  // the chunk's length in bytes
    Sha256Digest wanted_hash{};
};

// Checks a chunk PUT before any of its body is read; throws HttpError for what the client got wrong.
ChunkPut validate_chunk(UploadSessionStore& store, const http::Request& request) {
    const auto target = parse_target(request.path(), true);
    if (!target) throw http::HttpError(404, "Not Found");
    ChunkPut put;
    put.id = target->id;
    put.session = store.find(target->id);
    if (!put.session) throw not_found();
    put.index = *target->chunk;
    if (put.index >= put.session->chunk_count()) {
        throw http::HttpError(400, "Chunk " + std::to_string(put.index) + " is out of range: the file has " +
                                       std::to_string(put.session->chunk_count()) + " chunks");
    }
    put.expected = put.session->chunk_length(put.index);
    // A proxy may pass the body on in chunked coding without a length (the tunnel's connector has done
    // so): then the length is checked as the bytes arrive.
    if (const std::string_view length_header = request.header("content-length"); !length_header.empty()) {
        std::uint64_t declared = 0;
        const auto parsed =
            std::from_chars(length_header.data(), length_header.data() + length_header.size(), declared);
        if (parsed.ec != std::errc{} || parsed.ptr != length_header.data() + length_header.size() ||
            declared != put.expected) {
            throw http::HttpError(400, "Chunk " + std::to_string(put.index) + " must be " +
                                           std::to_string(put.expected) + " bytes, not " +
                                           std::string(length_header));
        }
    }
    const auto wanted_hash = parse_sha256_hex(request.header(HASH_HEADER));
    if (!wanted_hash)
        throw http::HttpError(400, "A chunk needs its SHA-256 as 64 hex digits in X-Chunk-SHA256");
    put.wanted_hash = *wanted_hash;
    return put;
}

// Writes the chunk in place as it streams in, hashing it on the way. nullopt when all of it came and
// matches its SHA-256 (it is counted only once the store accepts it); otherwise the reply refusing it.
asio::awaitable<std::optional<http::Response>> stream_and_hash(UploadSessionStore& store,
                                                               http::Request& request, ChunkWriter& writer,
                                                               const ChunkPut& put, const std::string& what) {
    http::RequestBodySource body(request, put.session->name(), put.session->content_type());
    // Three buffers: one is written and hashed on the disk's threads while the next is read from the
    // network, and the hash may still be at the one before.
    std::array<std::shared_ptr<std::vector<char>>, 3> buffers;
    for (auto& buffer : buffers) buffer = std::make_shared<std::vector<char>>();
    std::size_t current = 0;
    std::size_t length = (co_await next_piece(body, *buffers[current])).size();
    while (length > 0) {
        std::error_code ec;
        const std::size_t next = (current + 1) % buffers.size();
        auto [result, next_bytes] =
            co_await (writer.write(buffers[current], length, ec) && next_piece(body, *buffers[next]));
        length = next_bytes.size();
        current = next;
        switch (result) {
            case ChunkWriter::Result::written:
                break;
            case ChunkWriter::Result::superseded:
                co_return http::Response::detail(409, "A newer request took over this chunk");
            case ChunkWriter::Result::too_long:
                co_return http::Response::detail(400, "Chunk " + std::to_string(put.index) + " must be " +
                                                          std::to_string(put.expected) + " bytes");
            case ChunkWriter::Result::failed:
                if (ec == std::errc::no_such_file_or_directory) {
                    // The partial file went with its folder (the save folder removed): the session can
                    // never finish, and the client starts anew on this answer.
                    log_line(TAG, "The partial file " + utf8_from_path(put.session->partial_path()) +
                                      " is gone; the session is dropped");
                    store.remove(*put.session);
                    co_return http::Response::detail(404, "Upload session not found");
                }
                co_return upload_failure_reply(
                    what, put.session->name(),
                    "cannot write " + utf8_from_path(put.session->partial_path()) + ": " + ec.message(),
                    request.visitor());
        }
    }
    if (request.body_state() != http::Request::BodyState::complete || writer.written() != put.expected) {
        // The client went away (its connection ends with no reply) or sent too much (413 from the server).
        co_return http::Response::detail(400, "The chunk ended early");
    }
    if (co_await writer.digest() != put.wanted_hash) {
        co_return http::Response::detail(
            422, "Chunk " + std::to_string(put.index) + " does not match its SHA-256; send it again");
    }
    co_return std::nullopt;
}

// A chunk counted while the file is not yet whole.
http::Response chunk_received_reply(std::uint64_t index, bool duplicate, const UploadSession& session) {
    nlohmann::ordered_json reply;
    reply["status"] = "received";
    reply["index"] = index;
    reply["duplicate"] = duplicate;
    reply["received_bytes"] = session.received_bytes();
    reply["missing_count"] = session.missing_count();
    return http::Response::json(reply);
}

UploadSessionRequest parse_create_request(const std::string& body) {
    const auto json = nlohmann::ordered_json::parse(body, nullptr, false);
    if (!json.is_object()) throw http::HttpError(400, "Expected a JSON object with name and size");
    UploadSessionRequest request;
    if (const auto name = json.find("name"); name != json.end() && !name->is_null()) {
        if (!name->is_string()) throw http::HttpError(400, "name must be a text");
        request.name = name->get<std::string>();
    }
    const auto size = json.find("size");
    if (size == json.end() || !size->is_number_unsigned()) {
        throw http::HttpError(400, "size must be a whole number of bytes");
    }
    request.size = size->get<std::uint64_t>();
    if (const auto type = json.find("type"); type != json.end() && !type->is_null()) {
        if (!type->is_string()) throw http::HttpError(400, "type must be a text");
        request.content_type = type->get<std::string>();
    }
    if (const auto modified = json.find("last_modified"); modified != json.end() && !modified->is_null()) {
        if (!modified->is_number_integer())
            throw http::HttpError(400, "last_modified must be a whole number");
        request.last_modified = modified->get<std::int64_t>();
    }
    return request;
}

// Where finished sessions' journals are kept: beside the settings, outside every save folder.
fs::path finished_uploads_folder(const Config& config) {
    return config.config_file().parent_path() / "finished-uploads";
}

}  // namespace

UploadSessions::UploadSessions(const Config& config, FileReceiver& receiver, const http::ServerLimits& limits,
                               std::uint64_t chunk_size)
    : config_(config),
      receiver_(receiver),
      store_(receiver.work_folders(), finished_uploads_folder(config), limits.upload_free_space_margin,
             chunk_size),
      session_owners_(limits.upload_sessions_per_peer, http::UPLOAD_SESSIONS_PER_PEER, limits.upload_sessions,
                      &http::UPLOAD_SESSIONS_IN_ALL) {}

UploadSessions::~UploadSessions() { *alive_ = false; }

void UploadSessions::register_with(http::Router& router) {
    router.add(verb::post, std::string(SESSIONS_PATH), [this](http::Request& r) { return handle_create(r); });
    router.add_prefix(verb::get, std::string(SESSION_PREFIX),
                      [this](http::Request& r) { return handle_status(r); });
    http::RouteOptions chunk_options;
    chunk_options.max_body_bytes = store_.chunk_size();
    chunk_options.streams_large_bodies = true;
    chunk_options.is_upload = true;
    router.add_prefix(
        verb::put, std::string(SESSION_PREFIX), [this](http::Request& r) { return handle_chunk(r); },
        chunk_options);
    router.add_prefix(verb::delete_, std::string(SESSION_PREFIX),
                      [this](http::Request& r) { return handle_cancel(r); });
}

void UploadSessions::start(asio::io_context& io_context) {
    receiver_.work_folders().start(io_context.get_executor());
    sweep_();
    asio::co_spawn(io_context, check_all_(), asio::detached);
    asio::co_spawn(io_context, sweep_loop(), asio::detached);
}

void UploadSessions::loop_ended() { receiver_.work_folders().stop(); }

void UploadSessions::sweep_() {
    try {
        const fs::path folder = config_.save_dir_path();
        // The save folder may have changed since the last sweep: its journals are taken up first.
        if (folder != loaded_folder_) {
            loaded_folder_ = folder;
            store_.load(folder);
        }
        store_.sweep(folder);
    } catch (const std::exception& e) {
        log_line(TAG, std::string("Upload session clean-up failed: ") + e.what());
    }
}

asio::awaitable<void> UploadSessions::sweep_loop() {
    const auto alive = alive_;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(SWEEP_INTERVAL);
        auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        if (ec || !*alive) co_return;
        sweep_();
    }
}

asio::awaitable<http::Response> UploadSessions::handle_create(http::Request& request) {
    // A cross-site form can send text/plain or form bodies without asking; a JSON body needs a
    // preflight we never grant, so only JSON is taken.
    if (!is_json_media_type(request.header("content-type"))) {
        throw http::HttpError(415, std::string(SESSION_NOT_JSON_TEXT));
    }
    const UploadSessionRequest wanted = parse_create_request(co_await read_small_body(request));
    release_finished_slots_();
    auto slot = session_owners_.take(request.visitor().peer);
    if (slot.refusal) co_return std::move(*slot.refusal);
    std::shared_ptr<UploadSession> session;
    try {
        session = store_.create(config_.save_dir_path(), wanted);
    } catch (const UploadSessionError& e) {
        switch (e.kind()) {
            case UploadSessionError::Kind::invalid:
                throw http::HttpError(400, e.what());
            case UploadSessionError::Kind::no_space:
                throw http::HttpError(507, e.what());
            case UploadSessionError::Kind::io:
                co_return upload_failure_reply("POST /api/upload/session", wanted.name, e.what(),
                                               request.visitor());
        }
    } catch (const std::exception& e) {
        // The save folder could not be made, say.
        co_return upload_failure_reply("POST /api/upload/session", wanted.name, e.what(), request.visitor());
    }
    session_slots_.emplace(session->id(), std::move(slot.slot));
    co_return http::Response::json(session_json(*session, request.visitor()), 201);
}

void UploadSessions::release_finished_slots_() {
    std::erase_if(session_slots_, [this](const auto& entry) {
        const auto session = store_.find(entry.first);
        return !session || session->closed();
    });
}

asio::awaitable<http::Response> UploadSessions::handle_status(http::Request& request) {
    const auto target = parse_target(request.path(), false);
    if (!target) throw http::HttpError(404, "Not Found");
    const auto session = store_.find(target->id);
    if (!session) throw not_found();
    co_await ready_(session);
    co_return http::Response::json(session_json(*session, request.visitor()));
}

asio::awaitable<http::Response> UploadSessions::handle_cancel(http::Request& request) {
    const auto target = parse_target(request.path(), false);
    if (!target) throw http::HttpError(404, "Not Found");
    const auto session = store_.find(target->id);
    if (!session) throw not_found();
    co_await ready_(session);
    if (session->removed()) throw not_found();
    // The file was finished before the cancel came: it stays, and the sender learns it was saved.
    if (session->file()) co_return upload_success_reply({*session->file()}, request.visitor());
    store_.remove(*session);
    nlohmann::ordered_json reply;
    reply["status"] = "cancelled";
    co_return http::Response::json(reply);
}

asio::awaitable<http::Response> UploadSessions::handle_chunk(http::Request& request) {
    const ChunkPut put = validate_chunk(store_, request);
    co_await ready_(put.session);
    UploadSession& session = *put.session;
    const std::string what = "PUT " + request.path();

    // A chunk we already have (a retry whose first reply got lost) changes nothing on disk.
    if (session.closed() || session.has_chunk(put.index)) {
        if (!co_await drain(request)) co_return http::Response::detail(400, "The chunk ended early");
        if (session.removed()) throw not_found();
        if (session.all_received()) co_return co_await complete_(put.session, request.visitor());
        co_return chunk_received_reply(put.index, true, session);
    }

    ChunkWriter writer(put.session, put.index);
    std::optional<http::Response> refused = co_await stream_and_hash(store_, request, writer, put, what);
    if (refused) co_return std::move(*refused);
    try {
        if (!co_await store_.accept_chunk(writer, put.wanted_hash)) {
            if (session.removed()) throw not_found();
            co_return http::Response::detail(409, "A newer request took over this chunk");
        }
    } catch (const UploadSessionError& e) {
        co_return upload_failure_reply(what, session.name(), e.what(), request.visitor());
    }
    // Removed (cancelled from another connection) while the journal was being written.
    if (session.removed()) throw not_found();
    if (session.all_received()) co_return co_await complete_(put.session, request.visitor());
    co_return chunk_received_reply(put.index, false, session);
}

class UploadSessions::Hold {
  public:
    Hold(std::map<std::string, std::shared_ptr<asio::steady_timer>>& held, std::string id,
         const asio::any_io_executor& executor)
        : held_(held), id_(std::move(id)) {
        held_.emplace(id_,
                      std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max()));
    }
    ~Hold() {
        if (auto found = held_.find(id_); found != held_.end()) {
            found->second->cancel();
            held_.erase(found);
        }
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

  private:
    std::map<std::string, std::shared_ptr<asio::steady_timer>>& held_;
    std::string id_;
};

UploadSessions::Hold UploadSessions::hold_(const std::string& id, const asio::any_io_executor& executor) {
    return Hold(held_, id, executor);
}

asio::awaitable<void> UploadSessions::ready_(std::shared_ptr<UploadSession> session) {
    const std::string id = session->id();
    for (auto found = held_.find(id); found != held_.end(); found = held_.find(id)) {
        const std::shared_ptr<asio::steady_timer> released = found->second;
        co_await released->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (session->checked() || session->closed()) co_return;
    const Hold hold = hold_(id, co_await asio::this_coro::executor);
    IoThreads::Lane lane = IoThreads::instance().new_lane();
    // A named job: GCC 12 mishandles a lambda temporary that owns a shared_ptr inside co_await.
    auto check = [session] { return damaged_chunks(*session); };
    const std::vector<std::uint64_t> damaged = co_await IoThreads::instance().run(lane, std::move(check));
    if (session->closed()) co_return;  // given up meanwhile
    try {
        store_.drop_chunks(*session, damaged);
    } catch (const UploadSessionError& e) {
        log_line(TAG, e.what());
    }
}

asio::awaitable<void> UploadSessions::check_all_() {
    const std::vector<std::shared_ptr<UploadSession>> sessions = store_.unchecked();
    for (const auto& session : sessions) co_await ready_(session);
}

asio::awaitable<http::Response> UploadSessions::complete_(std::shared_ptr<UploadSession> session,
                                                          const http::Visitor& visitor) {
    const std::string id = session->id();
    co_await ready_(session);
    if (session->file()) co_return upload_success_reply({*session->file()}, visitor);
    if (session->removed()) throw not_found();

    const Hold hold = hold_(id, co_await asio::this_coro::executor);
    // A duplicate of a chunk can finish the file while the last chunk's journal is still on its way.
    co_await store_.journals_written(*session);
    std::optional<http::Response> failed;
    std::optional<FileInfo> info;
    // The name is in the journal before the file takes it, so a stop in between still ends in one file.
    auto record_name = [this, session](const std::string& final_name) {
        try {
            store_.mark_finishing(*session, final_name);
        } catch (const UploadSessionError& e) {
            throw SaveError(final_name, e.what());
        }
    };
    try {
        info = co_await receiver_.adopt_completed_file(
            session->partial_path(), session->folder(), session->name(), session->content_type(),
            session->size(), session->elapsed_seconds(), std::move(record_name));
    } catch (const SaveError& e) {
        // Every chunk is kept: a later request for the session tries again.
        failed = upload_failure_reply("PUT /api/upload/session/" + id, e.file_name(), e.what(), visitor);
    }
    if (failed) co_return std::move(*failed);
    // The file is saved even when the session was given up meanwhile.
    if (!session->closed()) store_.mark_completed(*session, *info);
    co_return upload_success_reply({*info}, visitor);
}

}  // namespace vyrel
