#include "core/unique_names.hpp"

#include <algorithm>
#include <system_error>

#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;

}  // namespace

UniqueNames::UniqueNames(NameRules rules, std::size_t remembered) : rules_(rules), remembered_(remembered) {}

bool UniqueNames::is_taken_(const fs::path& folder, std::string_view name, std::uint64_t n,
                            fs::path& path) const {
    const std::string candidate = candidate_name(name, n, rules_);
    path = folder / path_from_utf8(candidate);
    if (is_reserved_name(candidate)) return true;
    std::error_code ec;
    // symlink_status: a dangling link is taken too, since an exclusive create would fail on it.
    return fs::exists(fs::symlink_status(path, ec));
}

UniqueNames::WatchedFolder* UniqueNames::watched_(const fs::path& folder) {
    auto found = std::find_if(folders_.begin(), folders_.end(),
                              [&](const WatchedFolder& watched) { return watched.folder == folder; });
    if (found != folders_.end()) {
        std::rotate(found, found + 1, folders_.end());  // most recently used last
        WatchedFolder& watched = folders_.back();
        if (watched.watch.take_departures()) watched.epoch = next_epoch_++;
        if (watched.watch.watching()) return &watched;
        folders_.pop_back();
    }
    // Nothing remembered under an earlier watch of this folder can be trusted: the new one starts a new
    // epoch. A folder that cannot be watched is tried again next time (it may have been made meanwhile).
    std::error_code ec;
    platform::FolderWatch watch;
    if (!watch.start(folder, ec)) return nullptr;
    if (folders_.size() >= MAX_WATCHED_FOLDERS) folders_.erase(folders_.begin());
    folders_.push_back({folder, std::move(watch), next_epoch_++});
    return &folders_.back();
}

void UniqueNames::remember_(std::string key, Remembered value) {
    const auto [entry, added] = first_unknown_.insert_or_assign(key, value);
    if (!added) return;
    oldest_first_.push_back(std::move(key));
    if (oldest_first_.size() > remembered_) {
        first_unknown_.erase(oldest_first_.front());
        oldest_first_.pop_front();
    }
}

fs::path UniqueNames::next_free(const fs::path& folder, std::string_view name) {
    std::string key = utf8_from_path(folder);
    key.push_back('\0');
    key.append(name);
    const auto found = first_unknown_.find(key);
    // A series seen before: the watch is read first. While nothing left the folder since the last walk,
    // every number below the remembered one (the plain name included) is still taken. A folder moved
    // away, or replaced by another at its path, tells its watch nothing, so the number just below is
    // looked at too: a new folder lacks it.
    const WatchedFolder* watched = found != first_unknown_.end() ? watched_(folder) : nullptr;
    fs::path path;
    std::uint64_t n = 0;  // where the walk starts; 0 until known
    if (watched != nullptr && found->second.epoch == watched->epoch &&
        is_taken_(folder, name, found->second.first_unknown - 1, path)) {
        n = found->second.first_unknown;
    }
    if (n == 0) {
        if (!is_taken_(folder, name, 0, path)) return path;
        // Read before the walk, so that the epoch remembered with its result covers every removal the
        // walk could have missed.
        if (watched == nullptr) watched = watched_(folder);
        n = 1;
    }
    while (is_taken_(folder, name, n, path)) ++n;
    // The number handed out is remembered as not known to be taken: the caller may fail to create it.
    if (watched != nullptr) remember_(std::move(key), {n, watched->epoch});
    return path;
}

}  // namespace vyrel
