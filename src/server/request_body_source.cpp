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
    if (n == 0) throw_if_broken();
    co_return n;
}

asio::awaitable<MovedPiece> RequestBodySource::move_piece(std::vector<char>& buffer, std::size_t limit,
                                                          IoThreads::Lane& lane, const PieceWriter& write) {
    // A sender that pauses, a short rest of a body, and a crowd of uploads whose pieces already wait for
    // the disk's threads are read here, on the server thread's turns, and written there: a short file
    // needs no second handle and no turn for large pieces, and the lane stays short for the short
    // files' writes behind a crowd.
    if (ready_now(1) == 0 || request_.declared_body_left() < BULK_PIECE_BYTES ||
        IoThreads::instance().bulk_jobs_waiting())
        co_return co_await UploadSource::move_piece(buffer, limit, lane, write);
    // Made when the bytes start coming and kept while they do; a move writes only what it read into it.
    if (buffer.size() < limit) buffer = std::vector<char>(limit);
    MovedPiece moved;
    try {
        moved = co_await request_.move_body_piece(std::span<char>(buffer.data(), limit), lane, write);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the connection broke off before the end of the body: ") +
                                 e.what());
    }
    if (moved.bytes == 0) throw_if_broken();
    co_return moved;
}

void RequestBodySource::throw_if_broken() const {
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

}  // namespace vyrel::http
