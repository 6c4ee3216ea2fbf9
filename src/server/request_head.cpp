#include "server/request_head.hpp"

#include <boost/url/parse.hpp>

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

}  // namespace vyrel::http
