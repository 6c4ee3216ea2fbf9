#include "server/request_body_source.hpp"

#include <stdexcept>

namespace vyrel::http {

asio::awaitable<std::size_t> RequestBodySource::read(std::span<char> into) {
    std::size_t n = 0;
    try {
        n = co_await request_.read_body(into);
    } catch (const std::exception&) {
        co_return 0;
    }
    if (n == 0 && request_.body_state() == Request::BodyState::malformed) {
        throw std::runtime_error("the request body is malformed");
    }
    co_return n;
}

}  // namespace vyrel::http
