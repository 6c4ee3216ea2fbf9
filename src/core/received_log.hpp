#pragma once
// What has been received: the recent list, the saves still in progress, the save folder's listing and
// the listeners told of each new file. The receiver (core/file_receiver) puts files in place through it and
// tells it of each one; the window and the live channel only read and listen.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/file_info.hpp"
#include "core/received_files.hpp"

namespace vyrel {

class Config;

// Whether an entry of the save folder counts as a received file: a regular file (or a link to one),
// whatever its name. Sub-folders (the work area among them) do not. Reads the disk.
bool is_received_file(const std::filesystem::directory_entry& entry);

// How many received files `folder` holds. Reads only the disk, so any thread may call it; throws
// std::filesystem::filesystem_error when the folder cannot be read.
std::size_t count_received_files(const std::filesystem::path& folder);

class ReceivedLog final : public ReceivedFiles {
  public:
    explicit ReceivedLog(const Config& config) : config_(config) {}

    // Marks a file a save has put in place and not yet told of; the mark goes with it, whether the
    // save is told of or fails.
    class SaveInProgress {
      public:
        SaveInProgress(SaveInProgress&& other) noexcept;
        ~SaveInProgress();
        SaveInProgress(const SaveInProgress&) = delete;
        SaveInProgress& operator=(const SaveInProgress&) = delete;
        SaveInProgress& operator=(SaveInProgress&&) = delete;

      private:
        friend class ReceivedLog;
        SaveInProgress(ReceivedLog& log, std::filesystem::path path) : log_(&log), path_(std::move(path)) {}

        ReceivedLog* log_;
        std::filesystem::path path_;
    };

    // Moves the whole file `whole` to `target`, never over anything, and marks it as a save in
    // progress in the same step for a scan. nullopt, with `ec` set, when it cannot be moved there.
    std::optional<SaveInProgress> place(const std::filesystem::path& whole,
                                        const std::filesystem::path& target, std::error_code& ec);

    // A file in place and on the disk: at the front of the recent list, its mark gone, and every
    // listener told, with one look at both for a scan. Server thread.
    void add(SaveInProgress placed, const FileInfo& info);

    std::vector<FileInfo> get_existing_files() const override;
    // The newest files of `folder`, as get_existing_files lists the save folder. Reads only the disk,
    // so any thread may call it.
    std::vector<FileInfo> existing_files_in(const std::filesystem::path& folder) const;
    ListedFiles list_and_listen(Listener callback) override;
    ListenerId add_listener(Listener callback) override;
    void remove_listener(ListenerId id) override;

    // Newest first, at most RECENT_FILES_LIMIT. Server thread only.
    const std::deque<FileInfo>& recent_files() const { return recent_files_; }

  private:
    std::vector<FileInfo> scan_folder_(const std::filesystem::path& folder,
                                       bool skip_saves_in_progress) const;

    const Config& config_;
    std::deque<FileInfo> recent_files_;
    // Guards the listeners and the saves in progress, so that a scan and a registration can be one
    // step between two announcements.
    mutable std::mutex listeners_mutex_;
    std::vector<std::pair<ListenerId, std::shared_ptr<const Listener>>> listeners_;
    ListenerId next_listener_id_ = 1;
    std::set<std::filesystem::path> saves_in_progress_;
};

}  // namespace vyrel
