#pragma once
// The resumable upload routes (docs/upload-protocol.md):
//   POST   /api/upload/session                    start: name, size, type, last_modified -> id, chunk size
//   GET    /api/upload/session/{id}               which chunks are still missing (or the finished file)
//   PUT    /api/upload/session/{id}/chunk/{index} one chunk, its SHA-256 in X-Chunk-SHA256
//   DELETE /api/upload/session/{id}               give up: the partial file goes
// The chunk that completes the file finishes it like any upload (FileReceiver::adopt_completed_file).
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/upload_session_store.hpp"
#include "server/limits.hpp"
#include "server/peer_counter.hpp"
#include "server/router.hpp"

namespace vyrel {

class Config;
class FileReceiver;

class UploadSessions {
  public:
    UploadSessions(const Config& config, FileReceiver& receiver, const http::ServerLimits& limits,
                   std::uint64_t chunk_size = UPLOAD_CHUNK_SIZE);
    ~UploadSessions();
    UploadSessions(const UploadSessions&) = delete;
    UploadSessions& operator=(const UploadSessions&) = delete;

    void register_with(http::Router& router);

    // On the server thread once the loop runs: takes up the journals in the save folder, removes what
    // was abandoned, and from then on sweeps every SWEEP_INTERVAL; the save folders' work areas wait on
    // the loop before they are removed.
    void start(boost::asio::io_context& io_context);
    // Once the loop has stopped: the work areas no longer wait on it.
    void loop_ended();

    // Often enough that a session that never got a chunk goes within minutes of its limit.
    static constexpr std::chrono::minutes SWEEP_INTERVAL{2};

    boost::asio::awaitable<http::Response> handle_create(http::Request& request);
    boost::asio::awaitable<http::Response> handle_status(http::Request& request);
    boost::asio::awaitable<http::Response> handle_chunk(http::Request& request);
    boost::asio::awaitable<http::Response> handle_cancel(http::Request& request);

  private:
    boost::asio::awaitable<void> sweep_loop();
    void sweep_();
    // Finishes a session that has every chunk. One finishing per session at a time: a request that
    // comes meanwhile (the retry of a lost reply) waits for its outcome and answers with it.
    boost::asio::awaitable<http::Response> complete_(std::shared_ptr<UploadSession> session,
                                                     const http::Visitor& visitor);
    // Waits while a step holds the session (a check or a finishing), then checks its chunks against
    // their digests if it was taken up from its journal and has not been checked yet.
    boost::asio::awaitable<void> ready_(std::shared_ptr<UploadSession> session);
    // Checks every session taken up at start, one after the other, so that their first requests
    // seldom wait.
    boost::asio::awaitable<void> check_all_();
    // Holds the session for one step: those who ask for it meanwhile wait (ready_) until the returned
    // hold is destroyed.
    class Hold;
    Hold hold_(const std::string& id, const boost::asio::any_io_executor& executor);
    // Gives back the slots of sessions that finished, were cancelled or expired.
    void release_finished_slots_();

    const Config& config_;
    FileReceiver& receiver_;
    UploadSessionStore store_;
    std::filesystem::path loaded_folder_;
    // Open sessions by the peer that started them (those taken up from disk at start have none).
    http::PeerCounter session_owners_;
    std::map<std::string, http::PeerCounter::Slot> session_slots_;  // by session id
    // Sessions a step holds, by id: their timer never fires and is cancelled when the step ends.
    std::map<std::string, std::shared_ptr<boost::asio::steady_timer>> held_;
    // Tells a sweep loop that outlives this object (it cannot: the loop ends first) to stop.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vyrel
