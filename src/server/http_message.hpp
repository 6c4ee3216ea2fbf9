#pragma once
// What a handler sees and answers: the Request whose body it pulls on demand, the Response it
// returns, and the HttpError it throws for a request the client got wrong.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/multipart.hpp"
#include "server/visitor.hpp"

namespace vyrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

class StreamedBody;  // server/streamed_body.hpp

// What a handler answers: a small body held in memory, a file streamed from disk, or a body read piece
// by piece while it is sent.
struct Response {
    unsigned status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::filesystem::path> file;
    std::shared_ptr<StreamedBody> stream;
    std::vector<std::pair<std::string, std::string>> headers;
    // The connection ends after this reply (a limit's refusal).
    bool close_connection = false;

    static Response json(const nlohmann::ordered_json& value, unsigned status = 200);
    static Response text(unsigned status, std::string body,
                         std::string content_type = "text/plain; charset=utf-8");
    static Response from_file(std::filesystem::path path, std::string content_type);
    // {"detail": text}, the form every error reply takes.
    static Response detail(unsigned status, std::string_view text);
};

// Thrown by handlers (and read_form) for a request the client got wrong: answered with its status and
// {"detail": what()}, and not logged as a server fault.
class HttpError : public std::runtime_error {
  public:
    HttpError(unsigned status, const std::string& message) : std::runtime_error(message), status_(status) {}
    unsigned status() const { return status_; }

  private:
    unsigned status_;
};

// The reply to a body whose chunked coding is broken, whatever the handler answered.
inline constexpr std::string_view MALFORMED_BODY = "The request body is malformed";

class Connection;

// One request while its handler runs. Headers and query are parsed; the body is pulled on demand.
class Request {
  public:
    Request(Connection& connection, bhttp::request_parser<bhttp::buffer_body>& parser, std::string path,
            std::multimap<std::string, std::string> query, std::uint64_t body_limit, Visitor visitor);

    bhttp::verb method() const;
    // The percent-decoded path, without the query.
    const std::string& path() const { return path_; }
    // The last value given for `key`, decoded; nullptr when absent.
    const std::string* query(std::string_view key) const;
    // Case-insensitive; empty when absent.
    std::string_view header(std::string_view name) const;
    // Who sent the request (server/request_trust.hpp).
    const Visitor& visitor() const { return visitor_; }

    // Reads the next piece of the body into `into`: what has arrived, at most into.size(). 0 means the
    // body ended, the client went away, the body broke the route's size limit or its framing (chunked
    // coding) was malformed; which of these is told by body_state(). A malformed body is answered 400
    // whatever the handler replies.
    asio::awaitable<std::size_t> read_body(std::span<char> into);

    // About how many body bytes one read_body would give now without waiting, at most `limit`; 0 when
    // it would wait. (A body that has ended says 1: a read then tells the end at once.)
    std::size_t body_ready_now(std::size_t limit) const;
    // Waits until more of the body has arrived, or the body time limit passes (the client is then
    // taken as gone).
    asio::awaitable<void> wait_for_body();

    enum class BodyState { reading, complete, client_gone, too_large, malformed };
    BodyState body_state() const { return body_state_; }
    bool body_complete() const { return body_state_ == BodyState::complete; }
    // Every byte of the body has been read (a request without a body has none to read).
    bool body_finished() const;

    // Parses the whole body as multipart/form-data; parts too big for memory are spooled to files in
    // `spool_folder` (a save folder's work area, so a part can take its name there with a rename).
    // Throws HttpError (400) for a body that is not a well-formed form or one that ended early, and
    // (413) for one past the limit.
    asio::awaitable<Form> read_form(const std::filesystem::path& spool_folder,
                                    const MultipartLimits& limits = {});

  private:
    asio::awaitable<void> send_continue_if_expected();
    asio::awaitable<std::size_t> read_declared_length_piece(std::span<char> into);

    Connection& connection_;
    bhttp::request_parser<bhttp::buffer_body>& parser_;
    std::string path_;
    std::multimap<std::string, std::string> query_;
    std::uint64_t body_limit_;
    Visitor visitor_;
    std::uint64_t body_received_ = 0;
    BodyState body_state_ = BodyState::reading;
    bool continue_sent_ = false;
    // A body of declared length is read here rather than by the parser; the bytes still to come.
    std::optional<std::uint64_t> declared_remaining_;
};

}  // namespace vyrel::http
