#pragma once
// The API routes: status and control, uploads, the shortcut download and the live event channel.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <optional>

#include "core/file_info.hpp"
#include "core/folder_count.hpp"
#include "core/io_threads.hpp"
#include "core/work_area.hpp"
#include "server/router.hpp"

namespace vyrel {

class CloudflareTunnel;
struct FormPart;
class Config;
class FileReceiver;
class ReceivedLog;
class LiveEvents;
class Notifier;

class ApiRoutes {
  public:
    ApiRoutes(const Config& config, FileReceiver& receiver, ReceivedLog& received, Notifier& notifier,
              CloudflareTunnel& tunnel, LiveEvents& live_events,
              std::chrono::steady_clock::duration folder_opening_interval);
    ApiRoutes(const ApiRoutes&) = delete;
    ApiRoutes& operator=(const ApiRoutes&) = delete;

    void register_with(http::Router& router);

    // GET /api/info: how the PC is reached and what state the tunnel is in (the save folder only for
    // a visitor who may see paths).
    http::Response get_system_info(const http::Visitor& visitor) const;
    // GET /api/files: this run's received files, or the save folder's newest files before the first
    // (read on the disk's threads: a large folder takes a while).
    boost::asio::awaitable<http::Response> list_files(http::Visitor visitor);
    // GET /api/folder: {"file_count": N}, how many received files the save folder holds now.
    boost::asio::awaitable<http::Response> describe_save_folder();
    // POST /api/upload: a multipart form of any number of files, or a raw body that is the file.
    boost::asio::awaitable<http::Response> handle_upload(http::Request& request);
    // POST /api/open-folder: shows the save folder on the PC's screen, at most once per folder opening
    // interval (ServerLimits); requests in between get the same reply.
    http::Response open_save_folder();
    // POST /api/tunnel/toggle: stops a running tunnel or asks for a start, and tells every page.
    boost::asio::awaitable<http::Response> toggle_tunnel();
    // GET /shortcut/download: the share-sheet shortcut posting to the current upload URL.
    http::Response download_shortcut() const;

  private:
    // Reads the whole form and saves its file parts in the order of their fields' first appearance,
    // adding each record to `saved`. Throws SaveError (what was saved before stays in `saved`).
    boost::asio::awaitable<void> save_form_(http::Request& request, std::vector<FileInfo>& saved);
    // Where a form's big parts are kept while it arrives: the save folder's work area, held, when it can
    // be made, else an empty hold (the system's temporary folder).
    WorkFolders::Hold hold_work_folder_();
    // Saves one file part of a form: a part kept in a file of the work area takes its name with a
    // rename, any other is written out. Throws SaveError.
    boost::asio::awaitable<FileInfo> save_part_(const FormPart& part, const std::filesystem::path& spool,
                                                double seconds);

    const Config& config_;
    FileReceiver& receiver_;
    ReceivedLog& received_;
    Notifier& notifier_;
    CloudflareTunnel& tunnel_;
    LiveEvents& live_events_;
    std::chrono::steady_clock::duration folder_opening_interval_;
    std::optional<std::chrono::steady_clock::time_point> last_folder_opening_;
    // Scans of the save folder for the file list, one after the other on one disk thread at a time.
    IoThreads::Lane folder_scans_ = IoThreads::instance().new_lane();
    FolderCount folder_count_;
};

}  // namespace vyrel
