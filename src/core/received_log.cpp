#include "core/received_log.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "base/config.hpp"
#include "base/log.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;

std::time_t to_time_t(fs::file_time_type time) {
    const auto system_time = std::chrono::file_clock::to_sys(time);
    return std::chrono::system_clock::to_time_t(system_time);
}

}  // namespace

bool is_received_file(const fs::directory_entry& entry) { return entry.is_regular_file(); }

std::size_t count_received_files(const fs::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (is_received_file(entry)) ++count;
    return count;
}

ReceivedLog::SaveInProgress::SaveInProgress(SaveInProgress&& other) noexcept
    : log_(std::exchange(other.log_, nullptr)), path_(std::move(other.path_)) {}

ReceivedLog::SaveInProgress::~SaveInProgress() {
    if (log_ == nullptr) return;
    std::lock_guard lock(log_->listeners_mutex_);
    log_->saves_in_progress_.erase(path_);
}

std::optional<ReceivedLog::SaveInProgress> ReceivedLog::place(const fs::path& whole, const fs::path& target,
                                                              std::error_code& ec) {
    std::lock_guard lock(listeners_mutex_);
    if (!platform::move_to_new_name(whole, target, ec)) return std::nullopt;
    fs::path marked = target.lexically_normal();
    saves_in_progress_.insert(marked);
    return SaveInProgress(*this, std::move(marked));
}

void ReceivedLog::add(SaveInProgress placed, const FileInfo& info) {
    recent_files_.push_front(info);
    if (recent_files_.size() > RECENT_FILES_LIMIT) recent_files_.pop_back();
    decltype(listeners_) snapshot;
    {
        std::lock_guard lock(listeners_mutex_);
        saves_in_progress_.erase(placed.path_);
        placed.log_ = nullptr;
        snapshot = listeners_;
    }
    for (const auto& [id, listener] : snapshot) {
        try {
            (*listener)(info);
        } catch (const std::exception& e) {
            log_line("FileReceiver", std::string("Listener error: ") + e.what());
        } catch (...) {
            log_line("FileReceiver", "Listener error: unknown failure");
        }
    }
}

std::vector<FileInfo> ReceivedLog::get_existing_files() const {
    return existing_files_in(config_.save_dir_path());
}

std::vector<FileInfo> ReceivedLog::existing_files_in(const fs::path& folder) const {
    return scan_folder_(folder, false);
}

ReceivedLog::ListedFiles ReceivedLog::list_and_listen(Listener callback) {
    fs::path folder;
    try {
        folder = config_.save_dir_path();
    } catch (const std::exception&) {
        // The console line has been written; an empty list, and every later save still shows.
        return {add_listener(std::move(callback)), {}};
    }
    // One step for the saves: each is announced before the listener is added (and is then in the
    // folder, finished) or after it (and then created after the scan, or skipped by it).
    std::lock_guard lock(listeners_mutex_);
    ListedFiles listed{next_listener_id_++, scan_folder_(folder, true)};
    listeners_.emplace_back(listed.listener, std::make_shared<const Listener>(std::move(callback)));
    return listed;
}

std::vector<FileInfo> ReceivedLog::scan_folder_(const fs::path& folder, bool skip_saves_in_progress) const {
    std::vector<FileInfo> records;
    try {
        struct Entry {
            fs::directory_entry entry;
            fs::file_time_type modified;
        };
        std::vector<Entry> entries;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Saves still under way are not received files (yet).
            if (skip_saves_in_progress && saves_in_progress_.contains(entry.path().lexically_normal()))
                continue;
            entries.push_back({entry, fs::last_write_time(entry.path())});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
        if (entries.size() > SCAN_ENTRY_LIMIT) entries.resize(SCAN_ENTRY_LIMIT);
        for (const auto& each : entries) {
            if (!is_received_file(each.entry)) continue;
            const fs::path& path = each.entry.path();
            const auto name = utf8_from_path(path.filename());
            records.push_back(make_file_record(name, name, folder, fs::file_size(path), "-",
                                               to_time_t(fs::last_write_time(path))));
        }
    } catch (const std::exception& e) {
        log_line("FileReceiver", std::string("Scan error: ") + e.what());
    }
    return records;
}

ReceivedLog::ListenerId ReceivedLog::add_listener(Listener callback) {
    std::lock_guard lock(listeners_mutex_);
    const auto id = next_listener_id_++;
    listeners_.emplace_back(id, std::make_shared<const Listener>(std::move(callback)));
    return id;
}

void ReceivedLog::remove_listener(ListenerId id) {
    std::lock_guard lock(listeners_mutex_);
    const auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                    [id](const auto& entry) { return entry.first == id; });
    if (found != listeners_.end()) listeners_.erase(found);
}

}  // namespace vyrel
