#pragma once
// Turns of the server thread for copying large pieces of request bodies. Each pass of the event loop
// lets at most `slots` connections take a large piece; the rest wait in arrival order. Without it every
// busy upload copies a megabyte in every pass, and a new request, which needs a few passes to be read
// and answered, waits behind all of them in each. Server thread only.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <functional>

namespace vyrel::http {

inline constexpr std::size_t READ_TURN_SLOTS = 8;

class ReadTurns {
  public:
    // Resumes the caller once a turn is free: at once when one is, else after those waiting before it.
    boost::asio::awaitable<void> take();
    // The caller's piece is copied. Its slot comes free again in the loop's next pass, not in this one.
    void done();
    // The server stops: every waiter goes on at once, and later takes never wait.
    void open_all();

  private:
    void release_slot();

    boost::asio::any_io_executor executor_;
    std::deque<std::function<void()>> waiting_;
    std::size_t busy_ = 0;
    bool open_ = false;
};

}  // namespace vyrel::http
