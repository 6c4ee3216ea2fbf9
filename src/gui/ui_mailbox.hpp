#pragma once
// Handing work from any thread to the UI thread, safely even while the receiving object goes away.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace vyrel::gui {

// A poster that other threads may keep (receiver listeners, tunnel callbacks) and call at any time.
// Each posted task runs on the target's thread, in posting order, as a zero-delay task of its event
// loop. close() (on the target's thread, before the target dies) makes later posts do nothing, and
// Qt drops tasks still queued for a destroyed target, so no task ever touches a dead object.
class UiMailbox {
  public:
    explicit UiMailbox(QObject* target) : state_(std::make_shared<State>()) { state_->target = target; }
    ~UiMailbox() { close(); }
    UiMailbox(const UiMailbox&) = delete;
    UiMailbox& operator=(const UiMailbox&) = delete;

    std::function<void(std::function<void()>)> poster() const {
        return [state = state_](std::function<void()> work) {
            std::lock_guard lock(state->mutex);
            if (state->target != nullptr)
                QMetaObject::invokeMethod(state->target, std::move(work), Qt::QueuedConnection);
        };
    }

    void close() {
        std::lock_guard lock(state_->mutex);
        state_->target = nullptr;
    }

  private:
    struct State {
        std::mutex mutex;
        QObject* target = nullptr;
    };
    std::shared_ptr<State> state_;
};

}  // namespace vyrel::gui
