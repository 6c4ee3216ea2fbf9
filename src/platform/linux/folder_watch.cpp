#include "platform/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vyrel::platform {
namespace {

// Entries leaving the folder; the folder itself going (IN_IGNORED, IN_UNMOUNT and IN_Q_OVERFLOW come
// unasked).
constexpr std::uint32_t DEPARTURES = IN_DELETE | IN_MOVED_FROM;
constexpr std::uint32_t FOLDER_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

struct FolderWatch::State {
    ~State() {
        if (fd >= 0) ::close(fd);
    }
    int fd = -1;
};

void FolderWatch::StateDeleter::operator()(State* state) const noexcept { delete state; }

bool FolderWatch::start(const std::filesystem::path& folder, std::error_code& ec) {
    state_.reset();
    std::unique_ptr<State, StateDeleter> state(new State);
    state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->fd < 0 ||
        ::inotify_add_watch(state->fd, folder.c_str(), DEPARTURES | FOLDER_GONE | IN_ONLYDIR) < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    state_ = std::move(state);
    ec.clear();
    return true;
}

bool FolderWatch::take_departures() {
    if (!state_) return true;
    bool departed = false;
    bool gone = false;
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(state_->fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0 && errno != EAGAIN) gone = true;  // the watch itself failed
            break;
        }
        for (ssize_t at = 0; at < got;) {
            struct inotify_event event {};
            std::memcpy(&event, buffer + at, sizeof event);
            departed = departed || (event.mask & (DEPARTURES | IN_Q_OVERFLOW)) != 0;
            gone = gone || (event.mask & FOLDER_GONE) != 0;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    if (gone) state_.reset();
    return departed || gone;
}

}  // namespace vyrel::platform
