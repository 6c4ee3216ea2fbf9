// Fuzzes the request path of the server: arbitrary bytes through Beast's request parser with the server's
// limits, then the target's path and query decoding, the header lookup and the body-framing check.
//
// Checked on every input:
//   - the parser reaches the same outcome (error, header, body bytes) however the bytes are split, as
//     long as they hold a whole message;
//   - parse_target agrees with a strict decoder of our own, written from the URI grammar;
//   - a body we accept is framed by exactly one of a length and chunked coding, never both;
//   - header lookup is case-insensitive and finds what the parser stored.
//
// Input layout: byte 0 seeds how the rest is split into pieces; the rest is what a client sends.
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "server/request_head.hpp"

namespace {

namespace bhttp = boost::beast::http;

constexpr std::size_t HEADER_LIMIT = 16 * 1024;  // the server's

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "request path invariant broken: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

struct Outcome {
    std::string error;  // where parsing stopped; empty when the message was read whole
    bool header_done = false;
    std::string method, target;
    unsigned version = 0;
    std::string fields;  // name: value lines as stored
    std::string body;
    bool chunked = false;
    std::optional<std::uint64_t> content_length;
    bool operator==(const Outcome&) const = default;
};

// Feeds `input` the way a connection would: at most `piece` bytes become available at a time (0: all at
// once), and the body is taken through a small buffer that is handed over again whenever it fills.
Outcome parse(std::string_view input, std::uint32_t seed) {
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(HEADER_LIMIT);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    std::mt19937 random(seed);
    Outcome out;
    char scratch[61];
    std::size_t pos = 0;      // bytes consumed
    std::size_t visible = 0;  // bytes the "connection" has delivered so far
    auto deliver_more = [&] {
        if (seed == 0) {
            visible = input.size();
        } else {
            visible = std::min(input.size(), visible + 1 + random() % 300);
        }
    };
    deliver_more();
    for (int rounds = 0; rounds < 1'000'000; ++rounds) {
        if (parser.is_header_done() && !out.header_done) {
            out.header_done = true;
            const auto& h = parser.get();
            out.method = std::string(h.method_string());
            out.target = std::string(h.target());
            out.version = h.version();
            for (const auto& field : h) {
                out.fields += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
            }
            out.chunked = parser.chunked();
            if (const auto length = parser.content_length()) out.content_length = *length;
        }
        if (parser.is_done()) return out;
        auto& body = parser.get().body();
        body.data = scratch;
        body.size = sizeof scratch;
        body.more = true;
        boost::beast::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(input.data() + pos, visible - pos), ec);
        pos += used;
        out.body.append(scratch, sizeof scratch - body.size);
        if (ec == bhttp::error::need_buffer) continue;
        if (ec == bhttp::error::need_more) {
            if (visible == input.size()) {
                out.error = "end of input";
                return out;
            }
            deliver_more();
            continue;
        }
        if (ec) {
            out.error = ec.message();
            return out;
        }
        if (used == 0 && visible == input.size() && !parser.is_done()) {
            out.error = "stalled";
            return out;
        }
        if (used == 0) deliver_more();
    }
    fail("the parser made no progress");
}

bool is_unreserved(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool is_pchar(char c) { return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@'; }
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes `text`, all of whose characters satisfy `allowed` or are %XX; nullopt otherwise.
template <class Allowed>
std::optional<std::string> decode(std::string_view text, Allowed allowed, bool plus_is_space) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (allowed(c)) {
            out.push_back(plus_is_space && c == '+' ? ' ' : c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// origin-form = absolute-path [ "?" query ], decoded the way the server promises.
std::optional<vyrel::http::RequestTarget> reference_target(std::string_view target) {
    if (target.empty() || target.front() != '/') return std::nullopt;
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    vyrel::http::RequestTarget parsed;
    const auto decoded_path = decode(
        path, [](char c) { return is_pchar(c) || c == '/'; }, false);
    if (!decoded_path) return std::nullopt;
    parsed.path = *decoded_path;
    if (question == std::string_view::npos) return parsed;
    std::string_view query = target.substr(question + 1);
    const auto query_char = [](char c) { return is_pchar(c) || c == '/' || c == '?'; };
    for (;;) {
        const std::size_t amp = query.find('&');
        const std::string_view param = query.substr(0, amp);
        const std::size_t equals = param.find('=');
        const auto key = decode(param.substr(0, equals), query_char, true);
        const auto value = equals == std::string_view::npos
                               ? std::optional<std::string>(std::string())
                               : decode(param.substr(equals + 1), query_char, true);
        if (!key || !value) return std::nullopt;
        parsed.query.emplace(*key, *value);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return parsed;
}

void check_target(std::string_view target) {
    const auto parsed = vyrel::http::parse_target(target);
    const auto expected = reference_target(target);
    check(parsed.has_value() == expected.has_value(), "parse_target accepts differently from the grammar");
    if (!parsed) return;
    check(parsed->path == expected->path, "decoded path differs");
    check(parsed->query == expected->query, "decoded query differs");
    check(!parsed->path.empty() && parsed->path.front() == '/', "path does not start with /");
}

std::string flip_case(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The decoder on its own, with the raw bytes as a target.
    check_target(input.substr(0, input.find('\r')));

    const Outcome whole = parse(input, 0);
    const Outcome split = parse(input, 1 + data[0]);
    // Bytes that end mid-message may be refused early by one way of arriving and wait for more in the
    // other; either way nothing is served. Everything else must agree exactly.
    // Two refusals may name different faults (a chunk line is judged by its size before its extension
    // has arrived); what counts is that both refuse after the same header and body bytes.
    const bool truncated = whole.error == "end of input" || split.error == "end of input";
    const auto refused_alike = [](Outcome a, Outcome b) {
        if (a.error.empty() || b.error.empty()) return false;
        if (!b.body.starts_with(a.body) && !a.body.starts_with(b.body)) return false;
        a.error = b.error;
        a.body = b.body;
        return a == b;
    };
    // Beast applies the header limit to the request line and to the fields apart, and how close to the
    // limit it cuts depends on where the pieces end: one way may refuse a header near the limit that
    // the other takes. What must hold is the bound itself.
    const auto limit_edge = [&](const Outcome& refused, const Outcome& taken) {
        if (refused.error != "header limit exceeded" || !taken.header_done) return false;
        const std::size_t header_size = input.find("\r\n\r\n");
        return header_size != std::string_view::npos && header_size + 4 <= 2 * HEADER_LIMIT;
    };
    if (!truncated && !(whole == split) && !refused_alike(whole, split) && !limit_edge(whole, split) &&
        !limit_edge(split, whole)) {
        std::fprintf(stderr, "whole: error '%s' header %d body %zu\nsplit: error '%s' header %d body %zu\n",
                     whole.error.c_str(), whole.header_done, whole.body.size(), split.error.c_str(),
                     split.header_done, split.body.size());
        fail("the outcome depends on how the bytes arrived");
    }
    if (!whole.header_done) return 0;
    const std::size_t header_end = input.find("\r\n\r\n");
    check(header_end == std::string_view::npos || header_end + 4 <= 2 * HEADER_LIMIT,
          "a header far beyond the limit was taken");
    check_target(whole.target);

    // Re-parse the header alone to look at it as the server does.
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.header_limit(HEADER_LIMIT);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(input.data(), input.size()), ec);
    if (!parser.is_header_done()) fail("header no longer parses");
    const auto& header = parser.get();
    check(!(parser.chunked() && parser.content_length()), "both chunked and a length");
    const auto problem = vyrel::http::framing_problem(header, parser.chunked());
    if (!problem && header.count(bhttp::field::transfer_encoding) > 0) {
        check(parser.chunked(), "a transfer coding other than chunked was accepted");
    }
    for (const auto& field : header) {
        const auto found = header.find(flip_case(field.name_string()));
        check(found != header.end(), "case-insensitive lookup misses a stored field");
    }
    if (!whole.error.empty()) return 0;
    if (whole.content_length && !problem) {
        check(whole.body.size() == *whole.content_length, "body length differs from Content-Length");
    }
    return 0;
}
