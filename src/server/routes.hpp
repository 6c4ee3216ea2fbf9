#pragma once
// The API routes: uploads and the live event channel.
#include <boost/asio/awaitable.hpp>

#include "server/http_server.hpp"

namespace vyrel {

class FileReceiver;
class LiveEvents;

class Routes {
public:
    Routes(FileReceiver& receiver, LiveEvents& live_events);
    Routes(const Routes&) = delete;
    Routes& operator=(const Routes&) = delete;

    void register_with(http::Router& router);

    // POST /api/upload: a multipart form of any number of files, or a raw body that is the file.
    boost::asio::awaitable<http::Response> handle_upload(http::Request& request);

private:
    FileReceiver& receiver_;
    LiveEvents& live_events_;
};

}  // namespace vyrel
