#include "server/request_body_source.hpp"

#include <stdexcept>

namespace vyrel::http {

asio::awaitable<std::size_t> RequestBodySource::read(std::span<char> into) {
    std::size_t n = 0;
    try {
        n = co_await request_.read_body(into);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the connection broke off before the end of the body: ") +
                                 e.what());
    }
    if (n == 0) {
        switch (request_.body_state()) {
            case Request::BodyState::malformed:
                throw std::runtime_error("the request body is malformed");
            case Request::BodyState::client_gone:
                throw std::runtime_error("the connection broke off before the end of the body");
            case Request::BodyState::reading:
            case Request::BodyState::complete:
            case Request::BodyState::too_large:
                break;
        }
    }
    co_return n;
}

}  // namespace vyrel::http
