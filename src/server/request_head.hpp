#pragma once
// The pure parts of reading a request header: the target's path and query, whether the header frames
// its body in a way we can trust, and whether it asks for a WebSocket. Kept apart from the server so
// they can be fuzzed alone.
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vyrel::http {

struct RequestTarget {
    std::string path;                               // percent-decoded, starts with "/"
    std::multimap<std::string, std::string> query;  // decoded, "+" read as a space, in target order
};

// An origin-form target ("/path?query"). nullopt for anything else, bad percent-encoding included.
std::optional<RequestTarget> parse_target(std::string_view target);

// Why the header's body framing cannot be trusted, or nullopt when it can. The parser already refuses
// Content-Length together with Transfer-Encoding and conflicting lengths; what it lets through is a
// Transfer-Encoding whose last coding is not "chunked" (it then reads the body as empty and would take
// the real body for the next request).
std::optional<std::string_view> framing_problem(const boost::beast::http::fields& fields, bool chunked);

// Whether `token` is one of the comma-separated tokens of every `name` field of `fields` (RFC 9110
// lists: "websocket, h2c", spread over several fields or not), compared without regard to case.
bool has_token(const boost::beast::http::fields& fields, boost::beast::http::field name,
               std::string_view token);

// Whether the header asks to become a WebSocket: a GET of HTTP/1.1 or later whose Connection lists
// "upgrade" and whose Upgrade lists "websocket". The one test the router and the Origin check share.
bool is_websocket_request(const boost::beast::http::request_header<>& header);

}  // namespace vyrel::http
