#pragma once
// The routes by which things go both ways besides uploads: the files the PC offers (GET /api/outbox,
// GET /api/outbox/{id}), the texts a phone sends (POST /api/text), the texts on both sides
// (GET /api/texts), and the live events that tell the pages of each change.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/io_threads.hpp"
#include "core/text_store.hpp"
#include "server/peer_rate.hpp"
#include "server/router.hpp"

namespace vyrel {

class LiveEvents;
class Notifier;
class Outbox;

// A text's request body may be its text escaped as JSON, every byte as "\u00XX" at worst, and the
// object around it.
inline constexpr std::uint64_t MAX_TEXT_BODY_BYTES = 6 * MAX_TEXT_BYTES + 1024;

class SharingRoutes {
  public:
    // Registers with the outbox and the texts for their events: make this before they are shared.
    SharingRoutes(Outbox& outbox, TextStore& texts, Notifier& notifier, LiveEvents& live_events,
                  std::size_t texts_per_minute_per_peer);
    SharingRoutes(const SharingRoutes&) = delete;
    SharingRoutes& operator=(const SharingRoutes&) = delete;

    void register_with(http::Router& router);
    // The server loop the events are sent on, from any thread's change; until it is given and after
    // loop_ended, nobody is listening and nothing is sent.
    void start(boost::asio::io_context& io_context);
    void loop_ended();

    // GET /api/outbox: {"files": [...]}, in the order offered.
    http::Response list_outbox() const;
    // GET /api/outbox/{id}: the file, whole or one range of it, read on the disk's threads.
    boost::asio::awaitable<http::Response> download(http::Request& request);
    // POST /api/text: {"text": "..."} from a phone.
    boost::asio::awaitable<http::Response> receive_text(http::Request& request);
    // GET /api/texts: {"from_pc": [...], "from_phones": [...]}, newest first.
    http::Response list_texts() const;

  private:
    nlohmann::ordered_json outbox_json_() const;
    // Sends the event to the pages of the PC's own network, from any thread.
    void post_lan_event_(std::string event, nlohmann::ordered_json data);

    Outbox& outbox_;
    TextStore& texts_;
    Notifier& notifier_;
    LiveEvents& live_events_;
    std::mutex loop_mutex_;
    std::optional<boost::asio::any_io_executor> loop_;  // guarded by loop_mutex_
    http::PeerRate texts_per_peer_;
};

}  // namespace vyrel
