#include "server/request_head.hpp"

#include <boost/url/parse.hpp>

#include "text/ascii.hpp"

namespace vyrel::http {

std::optional<RequestTarget> parse_target(std::string_view target) {
    const auto url = boost::urls::parse_origin_form(target);
    if (!url) return std::nullopt;
    RequestTarget parsed;
    parsed.path = url->path();
    boost::urls::encoding_opts form_encoding;
    form_encoding.space_as_plus = true;
    for (const auto& param : url->params(form_encoding)) {
        parsed.query.emplace(param.key, param.has_value ? param.value : std::string());
    }
    return parsed;
}

std::optional<std::string_view> framing_problem(const boost::beast::http::fields& fields, bool chunked) {
    if (fields.count(boost::beast::http::field::transfer_encoding) > 0 && !chunked) {
        return "Transfer-Encoding must end with chunked";
    }
    return std::nullopt;
}

bool has_token(const boost::beast::http::fields& fields, boost::beast::http::field name,
               std::string_view token) {
    constexpr std::string_view SPACE = " \t";
    const auto [begin, end] = fields.equal_range(name);
    for (auto entry = begin; entry != end; ++entry) {
        std::string_view rest(entry->value().data(), entry->value().size());
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            const auto first = item.find_first_not_of(SPACE);
            if (first == std::string_view::npos) continue;
            item = item.substr(first, item.find_last_not_of(SPACE) - first + 1);
            if (iequals(item, token)) return true;
        }
    }
    return false;
}

bool is_websocket_request(const boost::beast::http::request_header<>& header) {
    namespace bhttp = boost::beast::http;
    return header.method() == bhttp::verb::get && header.version() >= 11 &&
           has_token(header, bhttp::field::connection, "upgrade") &&
           has_token(header, bhttp::field::upgrade, "websocket");
}

}  // namespace vyrel::http
