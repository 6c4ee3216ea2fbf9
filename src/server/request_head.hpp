#pragma once
// The pure parts of reading a request header: the target's path and query, and whether the header
// frames its body in a way we can trust. Kept apart from the server so they can be fuzzed alone.
#include <boost/beast/http/fields.hpp>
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

}  // namespace vyrel::http
