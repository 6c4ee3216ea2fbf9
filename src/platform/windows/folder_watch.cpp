#include "platform/folder_watch.hpp"

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {
namespace {

// Names that come and go (files and folders); every change of one is told, and we keep the departures.
constexpr DWORD NAME_CHANGES = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
// The most a network share takes; a burst of news beyond it comes as an empty answer.
constexpr DWORD NEWS_BYTES = 64 * 1024;

// The folder at `path`, opened to watch; everything else may go on beside it, removing and renaming
// the folder included.
windows::Handle open_folder(const std::filesystem::path& path) {
    return windows::Handle(::CreateFileW(windows::long_path(path).c_str(), FILE_LIST_DIRECTORY,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                         nullptr));
}

// Whether the news name an entry that was removed or renamed away.
bool has_departure(const std::vector<DWORD>& news, DWORD bytes) {
    const auto* start = reinterpret_cast<const char*>(news.data());
    for (DWORD at = 0; at < bytes;) {
        const auto* entry = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(start + at);
        if (entry->Action == FILE_ACTION_REMOVED || entry->Action == FILE_ACTION_RENAMED_OLD_NAME)
            return true;
        if (entry->NextEntryOffset == 0) break;
        at += entry->NextEntryOffset;
    }
    return false;
}

}  // namespace

// The system hands a request's news to the thread that made the request, and a wait of that thread
// takes them in. So take_departures makes the requests and takes their news itself, within its call.
// The watch's own thread looks in this often: it takes the news of a request that ended while nobody
// asked, and asks again, so that a request is always out and the folder's removal (which ends it) is
// seen and the folder let go of. A burst of saves asks well within this time.
constexpr DWORD WATCH_THREAD_LOOKS_EVERY_MS = 200;
// Requests take_departures makes in one call at most: each takes what had come by then.
constexpr int NEWS_ROUNDS = 8;

struct FolderWatch::State {
    ~State() {
        ::SetEvent(stop.get());
        if (thread.joinable()) thread.join();
    }
    void run();  // the watch's thread
    // The next request, made by the calling thread. False, with the folder let go of and the system's
    // error as the last one, when it fails.
    bool ask(bool by_watch_thread);
    // The news of the request if it has ended (`wait`: once it ends), kept in `departed`.
    void take_news(bool wait);
    // Ends the request out with what has come by now.
    void end_request();
    // Lets go of the folder at once, so that its removal completes and a new one can take its place.
    void let_go();

    windows::Handle handle;
    windows::Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    windows::Handle arrived{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    // Everything below is the lock's, and so is every use of `handle` after the start.
    std::mutex lock;
    OVERLAPPED request{};
    std::vector<DWORD> news = std::vector<DWORD>(NEWS_BYTES / sizeof(DWORD));  // DWORD-aligned, as asked
    bool pending = false;
    bool asked_by_watch_thread = false;
    bool departed = false;
    bool gone = false;
    std::thread thread;
};

bool FolderWatch::State::ask(bool by_watch_thread) {
    request = OVERLAPPED{};
    request.hEvent = arrived.get();
    ::ResetEvent(arrived.get());
    if (!::ReadDirectoryChangesW(handle.get(), news.data(), NEWS_BYTES, FALSE, NAME_CHANGES, nullptr,
                                 &request, nullptr)) {
        const DWORD error = ::GetLastError();
        let_go();
        ::SetLastError(error);
        return false;
    }
    pending = true;
    asked_by_watch_thread = by_watch_thread;
    return true;
}

void FolderWatch::State::take_news(bool wait) {
    if (!pending) return;
    DWORD bytes = 0;
    if (::GetOverlappedResult(handle.get(), &request, &bytes, wait ? TRUE : FALSE)) {
        // No bytes: more news than the buffer holds, so anything may have left.
        departed = departed || bytes == 0 || has_departure(news, bytes);
    } else if (const DWORD error = ::GetLastError(); error == ERROR_IO_INCOMPLETE) {
        return;
    } else if (error == ERROR_NOTIFY_ENUM_DIR) {
        departed = true;
    } else if (error != ERROR_OPERATION_ABORTED) {
        let_go();  // removed (its removal pending while we hold it), or unreachable
        return;
    }
    pending = false;
}

void FolderWatch::State::end_request() {
    if (!pending) return;
    ::CancelIoEx(handle.get(), &request);
    take_news(true);
}

void FolderWatch::State::let_go() {
    gone = true;
    pending = false;
    handle.reset();
}

void FolderWatch::State::run() {
    while (::WaitForSingleObject(stop.get(), WATCH_THREAD_LOOKS_EVERY_MS) == WAIT_TIMEOUT) {
        const std::lock_guard guard(lock);
        take_news(false);
        if (gone) return;
        if (!pending) ask(true);
    }
    const std::lock_guard guard(lock);
    end_request();
}

void FolderWatch::StateDeleter::operator()(State* state) const noexcept { delete state; }

bool FolderWatch::start(const std::filesystem::path& folder, std::error_code& ec) {
    state_.reset();
    std::unique_ptr<State, StateDeleter> state(new State);
    state->handle = open_folder(folder);
    // From the first request on, the system keeps the news that come between two requests.
    if (!state->stop.valid() || !state->arrived.valid() || !state->handle.valid() || !state->ask(false)) {
        ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
        return false;
    }
    state->thread = std::thread([raw = state.get()] { raw->run(); });
    state_ = std::move(state);
    ec.clear();
    return true;
}

bool FolderWatch::take_departures() {
    if (!state_) return true;
    State& state = *state_;
    bool departed = false;
    bool gone = false;
    {
        const std::lock_guard guard(state.lock);
        // A request of the watch's thread would hand its news to that thread, maybe after we looked:
        // ended here, it gives what has come by now.
        if (state.asked_by_watch_thread) state.end_request();
        // A request that ended is asked again at once: news that came after its end wait in the system
        // and end the new one within the asking. What keeps coming past the last round waits for the
        // next call.
        state.take_news(false);
        if (state.pending) {
            ::WaitForSingleObject(state.arrived.get(), 0);  // takes in what the system has for this thread
            state.take_news(false);
        }
        for (int round = 0; round < NEWS_ROUNDS && !state.gone && !state.pending; ++round) {
            if (state.ask(false)) state.take_news(false);
        }
        departed = std::exchange(state.departed, false);
        gone = state.gone;
    }
    if (gone) state_.reset();
    return departed || gone;
}

}  // namespace vyrel::platform
