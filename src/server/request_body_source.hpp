#pragma once
// A request body as an upload source: the raw upload's file, or one chunk of a resumable upload. Its
// pieces are sized to what has arrived (UploadSource::read_sized).
#include <string>

#include "core/upload_source.hpp"
#include "server/http_message.hpp"

namespace vyrel::http {

class RequestBodySource final : public UploadSource {
  public:
    RequestBodySource(Request& request, std::string filename, std::string content_type)
        : request_(request), filename_(std::move(filename)), content_type_(std::move(content_type)) {}
    std::string_view filename() const override { return filename_; }
    std::string_view content_type() const override { return content_type_; }
    // A body that breaks off (the connection lost or timed out before its declared end or its last
    // chunk) or that the client framed wrongly throws, so that its bytes are a failed save rather than
    // a file received: a short file must never be announced as a whole one. (The server answers a
    // malformed body 400.)
    asio::awaitable<std::size_t> read(std::span<char> into) override;

  protected:
    std::size_t ready_now(std::size_t limit) const override { return request_.body_ready_now(limit); }
    asio::awaitable<void> wait_for_data() override { return request_.wait_for_body(); }

  private:
    Request& request_;
    std::string filename_;
    std::string content_type_;
};

}  // namespace vyrel::http
