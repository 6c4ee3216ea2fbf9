#pragma once
// Tells when entries leave a folder: removed, or renamed or moved elsewhere, by this program or any
// other. Only the folder's own entries count, not those inside its subfolders; entries that arrive
// are not told. The free-name choice (core/unique_names) keeps what it knows about a folder for as
// long as nothing left it.
//
// Both systems queue the news for whoever asks, and take_departures takes what has come by the time
// it is called: a removal that ended before the call is always told (Linux: inotify, whose kernel
// queues the event within the removing call; Windows: ReadDirectoryChangesW, whose news reach the
// thread that asked, so take_departures asks itself and takes them in within its call). On Windows a
// thread of the watch's own asks when nobody has for a while, so that a request is always out and the
// folder's removal, which ends it, is seen at once and the folder let go of: the watch never keeps it
// from going, nor a new one from being made at its place. Wine is looser: it tells of a subfolder's
// removal a moment late, and never of the watched folder's own, since it keeps a removed folder for as
// long as anyone holds it open.
//
// The folder is watched wherever it goes: moved away, or with a parent renamed, it is still the one
// told of (Linux stops at a move of the folder itself), and a new folder at its path is not. Whoever
// relies on the path looks at it too.
#include <filesystem>
#include <memory>
#include <system_error>

namespace vyrel::platform {

class FolderWatch {
  public:
    FolderWatch() = default;  // watches nothing

    // Starts watching `folder` (a watch already running is stopped first). False, with `ec` set, when
    // the system cannot: the folder is missing or no folder, or the system's watches are used up.
    bool start(const std::filesystem::path& folder, std::error_code& ec);

    // True when an entry left the folder since the last call (or the start), or when the system may
    // have dropped news (too many at once). When the folder itself is removed, the answer is true and
    // the watch stops. A watch that was never started answers true. Never waits for news; call it from
    // one thread, the one that started the watch.
    bool take_departures();

    // Started, and not stopped since by take_departures.
    bool watching() const { return state_ != nullptr; }

  private:
    struct State;  // each system's own
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    std::unique_ptr<State, StateDeleter> state_;
};

}  // namespace vyrel::platform
