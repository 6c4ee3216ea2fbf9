#include "server/http_message.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>

#include "core/io_threads.hpp"
#include "platform/system.hpp"
#include "server/connection.hpp"
#include "server/request_body_source.hpp"
#include "text/ascii.hpp"

namespace vyrel::http {

// ---------------------------------------------------------------------------------------------------
// Response

Response Response::json(const nlohmann::ordered_json& value, unsigned status) {
    Response response;
    response.status = status;
    response.content_type = "application/json";
    response.body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return response;
}

Response Response::text(unsigned status, std::string body, std::string content_type) {
    Response response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
}

Response Response::from_file(std::filesystem::path path, std::string content_type) {
    Response response;
    response.content_type = std::move(content_type);
    response.file = std::move(path);
    return response;
}

Response Response::detail(unsigned status, std::string_view text) {
    nlohmann::ordered_json body;
    body["detail"] = text;
    return json(body, status);
}

// ---------------------------------------------------------------------------------------------------
// Request

Request::Request(Connection& connection, bhttp::request_parser<bhttp::buffer_body>& parser, std::string path,
                 std::multimap<std::string, std::string> query, std::uint64_t body_limit, Visitor visitor)
    : connection_(connection),
      parser_(parser),
      path_(std::move(path)),
      query_(std::move(query)),
      body_limit_(body_limit),
      visitor_(std::move(visitor)) {
    if (!parser_.is_done() && !parser_.chunked()) {
        if (const auto remaining = parser_.content_length_remaining()) declared_remaining_ = *remaining;
    }
}

bhttp::verb Request::method() const { return parser_.get().method(); }

bool Request::body_finished() const {
    return parser_.is_done() || (declared_remaining_ && *declared_remaining_ == 0);
}

const std::string* Request::query(std::string_view key) const {
    const auto [first, last] = query_.equal_range(std::string(key));
    if (first == last) return nullptr;
    return &std::prev(last)->second;
}

std::string_view Request::header(std::string_view name) const {
    const auto& fields = parser_.get();
    const auto found = fields.find(beast::string_view(name.data(), name.size()));
    if (found == fields.end()) return {};
    const auto value = found->value();
    return {value.data(), value.size()};
}

asio::awaitable<void> Request::send_continue_if_expected() {
    if (continue_sent_) co_return;
    continue_sent_ = true;
    if (!iequals(header("expect"), "100-continue") || parser_.is_done()) co_return;
    static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
    connection_.stream->expires_after(connection_.timeouts.write);
    co_await asio::async_write(*connection_.stream, asio::buffer(CONTINUE.data(), CONTINUE.size()),
                               as_result);
}

std::size_t Request::body_ready_now(std::size_t limit) const {
    if (body_state_ != BodyState::reading || body_finished()) return 1;
    boost::system::error_code ec;
    const std::size_t in_socket = connection_.stream->socket().available(ec);
    std::uint64_t ready = connection_.buffer.size() + (ec ? 0 : in_socket);
    if (declared_remaining_) ready = std::min(ready, *declared_remaining_);
    return static_cast<std::size_t>(std::min<std::uint64_t>(ready, limit));
}

asio::awaitable<void> Request::wait_for_body() {
    if (body_state_ != BodyState::reading || connection_.buffer.size() > 0) co_return;
    co_await send_continue_if_expected();
    auto& socket = connection_.stream->socket();
    // The socket's own wait has no time limit: a timer ends it. The flag keeps a timer that fired
    // just as the wait ended from cancelling whatever the connection does next.
    auto waiting = std::make_shared<bool>(true);
    auto timed_out = std::make_shared<bool>(false);
    asio::steady_timer limit(socket.get_executor());
    limit.expires_after(connection_.timeouts.body_idle);
    limit.async_wait([&socket, waiting, timed_out](const boost::system::error_code& ec) {
        if (ec || !*waiting) return;
        *timed_out = true;
        boost::system::error_code ignored;
        socket.cancel(ignored);
    });
    co_await socket.async_wait(asio::ip::tcp::socket::wait_read, as_result);
    *waiting = false;
    limit.cancel();
    if (*timed_out) body_state_ = BodyState::client_gone;
}

asio::awaitable<std::size_t> Request::read_body(std::span<char> into) {
    if (body_state_ != BodyState::reading || into.empty()) co_return 0;
    co_await send_continue_if_expected();
    if (declared_remaining_) co_return co_await read_declared_length_piece(into);
    auto& stream = *connection_.stream;
    auto& body = parser_.get().body();
    for (;;) {
        if (parser_.is_done()) {
            body_state_ = BodyState::complete;
            co_return 0;
        }
        body.data = into.data();
        body.size = into.size();
        body.more = true;
        stream.expires_after(connection_.timeouts.body_idle);
        auto [ec, unused] = co_await bhttp::async_read_some(stream, connection_.buffer, parser_, as_result);
        const std::size_t received = into.size() - body.size;
        body.data = nullptr;
        body.size = 0;
        if (ec == bhttp::error::need_buffer) ec = {};
        body_received_ += received;
        if (body_received_ > body_limit_) {
            body_state_ = BodyState::too_large;
            co_return 0;
        }
        if (ec) {
            // Whatever arrived before the break still counts; the next read reports the end.
            body_state_ = is_protocol_error(ec) ? BodyState::malformed : BodyState::client_gone;
            co_return received;
        }
        if (received > 0) co_return received;
    }
}

// Beast's parser receives at most 64 KiB per call into the connection buffer and copies it out from
// there. A body whose length the header declared needs no parsing, so it goes from the socket straight
// into the caller's buffer: one receive takes whatever has arrived, up to the buffer's size. What came
// with the header is taken from the connection buffer first; bytes past the body stay there for the
// next request.
asio::awaitable<std::size_t> Request::read_declared_length_piece(std::span<char> into) {
    auto& remaining = *declared_remaining_;
    if (remaining == 0) {
        body_state_ = BodyState::complete;
        co_return 0;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), remaining));
    auto& buffer = connection_.buffer;
    std::size_t received = 0;
    boost::system::error_code ec;
    if (buffer.size() > 0) {
        received = asio::buffer_copy(asio::buffer(into.data(), want), buffer.data());
        buffer.consume(received);
        // The header's read took what came with it (up to 64 KiB): the rest of the body is read
        // straight into the caller's pieces, so a crowd of slow bodies holds no such buffer each.
        if (buffer.size() == 0) buffer.shrink_to_fit();
    } else {
        // A small read waits for the data, within the time limit; when it filled up, more is waiting,
        // and the rest of the piece is copied in one go on a turn, so that a crowd of uploads copies only
        // a few large pieces in each pass of the loop and a new request is not kept waiting behind them.
        auto& stream = *connection_.stream;
        stream.expires_after(connection_.timeouts.body_idle);
        std::tie(ec, received) = co_await stream.async_read_some(
            asio::buffer(into.data(), std::min(want, BODY_FIRST_READ)), as_result);
        if (!ec && received == BODY_FIRST_READ && received < want) {
            co_await connection_.read_turns.take();
            auto& socket = stream.socket();
            boost::system::error_code more_ec;
            socket.non_blocking(true, more_ec);
            const std::size_t more =
                more_ec ? 0
                        : socket.read_some(asio::buffer(into.data() + received, want - received), more_ec);
            connection_.read_turns.done();
            received += more;
            if (more_ec && more_ec != asio::error::would_block && more_ec != asio::error::try_again)
                ec = more_ec;
        }
    }
    remaining -= received;
    body_received_ += received;
    if (body_received_ > body_limit_) {
        body_state_ = BodyState::too_large;
        co_return 0;
    }
    if (ec) {
        // Whatever arrived before the break still counts; the next read reports the end.
        body_state_ = BodyState::client_gone;
        co_return received;
    }
    if (remaining == 0) body_state_ = BodyState::complete;
    co_return received;
}

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// A form's parse failure as the reply it gets.
void rethrow_parse_failure(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const MultipartError& e) {
        throw HttpError(400, std::string("Malformed multipart form: ") + e.what());
    }
}

// A form whose body did not arrive whole as the reply it gets.
void throw_unless_whole(Request::BodyState state) {
    switch (state) {
        case Request::BodyState::too_large:
            throw HttpError(413, "The request body is too large");
        case Request::BodyState::client_gone:
            throw HttpError(400, "The form ended before it was complete");
        case Request::BodyState::malformed:
            throw HttpError(400, std::string(MALFORMED_BODY));
        default:
            break;
    }
}

}  // namespace

asio::awaitable<Form> Request::read_form(const std::filesystem::path& spool_folder,
                                         const MultipartLimits& limits) {
    const auto boundary = multipart_boundary(header("content-type"));
    if (!boundary) throw HttpError(400, "The request body is not a multipart form with a valid boundary");
    MultipartLimits shared_limits = limits;
    if (shared_limits.memory_budget == nullptr) shared_limits.memory_budget = &connection_.form_memory;
    MultipartParser parser(*boundary, shared_limits, spool_folder);
    // The parser spools big parts to temporary files, so it runs on a lane of the disk's threads: one
    // piece is parsed there while the next is read from the network, and nothing more is read until
    // that piece is done, so at most two pieces are in flight and a slow disk slows the sender.
    IoThreads& disk = IoThreads::instance();
    IoThreads::Lane lane = disk.new_lane();
    // The failure comes back as a value: thrown inside the pair of awaits, it would cancel the read
    // beside it and lose the connection before its reply.
    const auto parse = [&](std::span<const char> bytes) {
        return disk.run(lane, [&parser, bytes]() -> std::exception_ptr {
            try {
                parser.feed(std::string_view(bytes.data(), bytes.size()));
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        });
    };
    RequestBodySource body(*this, {}, {});
    const auto read_piece = [&body](std::vector<char>& buffer) -> asio::awaitable<std::size_t> {
        try {
            co_return co_await body.read_sized(buffer, LARGE_BODY_BUFFER);
        } catch (const std::exception&) {
            co_return 0;  // a malformed body, told by body_state_ below
        }
    };
    std::array<std::vector<char>, 2> buffers;
    BodyBudget::Share buffers_share;  // the buffers' room in the budget all forms share
    // Waits for the sender, then for room in the budget, then reads into an empty buffer.
    const auto read_after_wait = [&](std::vector<char>& buffer) -> asio::awaitable<std::size_t> {
        if (body_ready_now(1) == 0) co_await wait_for_body();
        buffers_share = co_await connection_.form_buffers.take(2 * LARGE_BODY_BUFFER);
        co_return co_await read_piece(buffer);
    };
    // Once no form holds read buffers (the crowd is in, or has gone quiet), what their buffers took goes
    // back to the system rather than staying on the allocator's free lists.
    const auto release_if_idle = [&]() -> asio::awaitable<void> {
        if (connection_.form_buffers.release_due())
            co_await disk.run(lane, [] { platform::release_free_memory(); });
    };
    std::size_t current = 0;
    std::size_t received = co_await read_after_wait(buffers[current]);
    while (received > 0) {
        const std::span<const char> bytes(buffers[current].data(), received);
        if (body_ready_now(1) == 0) {
            // The sender is slow or has stopped: the piece is parsed first and both buffers are given
            // back before the wait, so a stalled form holds none (only what the parser keeps).
            rethrow_parse_failure(co_await parse(bytes));
            buffers = {};
            buffers_share.release();
            co_await release_if_idle();
            received = co_await read_after_wait(buffers[current]);
            continue;
        }
        auto [failure, next] = co_await (parse(bytes) && read_piece(buffers[1 - current]));
        rethrow_parse_failure(failure);
        received = next;
        current = 1 - current;
    }
    buffers = {};
    buffers_share.release();
    if (!body_complete()) {
        // Deleting what was spooled so far can take a while (a freshly written GiB: a tenth of a second
        // or more), so it happens on the lane too.
        co_await disk.run(lane, [&parser] { parser.abandon(); });
    }
    co_await release_if_idle();
    throw_unless_whole(body_state_);
    try {
        co_return co_await disk.run(lane, [&parser] { return parser.finish(); });
    } catch (const MultipartError& e) {
        throw HttpError(400, std::string("Malformed multipart form: ") + e.what());
    }
}

}  // namespace vyrel::http
