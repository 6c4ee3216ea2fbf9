// Toasts through the freedesktop notification server (libnotify), owned by a notifier thread.
#include <libnotify/notify.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/desktop.hpp"
#include "platform/linux/gio_support.hpp"
#include "platform/toast_category.hpp"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace vyrel::platform {
namespace {

// GLib hands a posted task to the notifier thread under its own futex-based lock, which
// ThreadSanitizer cannot see; in such a build the hand-over is declared to it.
void handing_over(void* task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(task);
#else
    (void)task;
#endif
}
void taking_over(void* task) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(task);
#else
    (void)task;
#endif
}

using linux_desktop::session_bus;
using linux_desktop::take_error;

// How long show_toast waits for the server to accept a toast (it may first be started by D-Bus).
constexpr auto ACCEPT_TIMEOUT = std::chrono::seconds(5);
constexpr int SERVER_CALL_TIMEOUT_MS = 5000;
// Toasts whose button may still be pressed. Servers report every toast's end, so this only bounds
// what a server that forgets to do so can make us hold.
constexpr std::size_t MAX_OPEN_TOASTS = 64;
constexpr const char* ACTION_KEY = "open-folder";

// What the notifier thread reports back: nothing when the server accepted the toast.
struct Outcome {
    std::error_code ec;
    std::string detail;  // the whole description, when the server's words are part of it
};

Outcome failed(ToastError error) { return {error, {}}; }
Outcome failed(ToastError error, GError* cause) {
    const std::error_code ec = error;
    return {ec, ec.message() + ": " + take_error(cause)};
}

std::string valid_utf8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string result(valid);
    g_free(valid);
    return result;
}

// The thread that owns every toast: a GLib main loop on a context of its own. libnotify binds its
// D-Bus proxy to the context current where it is made, and the server's ActionInvoked and
// NotificationClosed signals arrive only on the connection that sent the toast, so all libnotify
// work happens here and the connection stays open for the life of the process.
class NotifierThread {
  public:
    // Never destroyed: the detached thread runs until the process ends.
    static NotifierThread& instance() {
        static auto* thread = new NotifierThread;
        return *thread;
    }

    // Whether a toast that was given up on (its caller stopped waiting) is still being handed over:
    // a server that accepted the connection and never answers holds the thread for good, so a new
    // toast would only wait behind it.
    bool held_up() const { return given_up_.load() > finished_.load(); }
    void give_up(std::uint64_t ticket) {
        std::uint64_t seen = given_up_.load();
        while (seen < ticket && !given_up_.compare_exchange_weak(seen, ticket)) {
        }
    }

    // Returns the task's ticket: tickets count up in the order tasks are posted.
    std::uint64_t post(std::function<void()> task) {
        const std::uint64_t ticket = ++posted_;
        auto* owned = new Task{ticket, std::move(task)};
        handing_over(owned);
        g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, run_task, owned, drop_task);
        return ticket;
    }

    // The rest runs on the notifier thread only.

    Outcome show(const Toast& toast) {
        if (Outcome refused = connect(toast.app_name); refused.ec) return refused;

        const std::string app_name = valid_utf8(toast.app_name);
        const std::string title = valid_utf8(toast.title);
        std::string body = valid_utf8(toast.body);
        if (body_markup_) {
            // The body is plain text to us; a server that reads markup would drop or mangle
            // file names such as "a & b.jpg" or "<1>.png".
            gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
            body = escaped;
            g_free(escaped);
        }

        NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        notify_notification_set_app_name(notification, app_name.c_str());
        if (!toast.action_label.empty()) {
            notify_notification_add_action(
                notification, ACTION_KEY, valid_utf8(toast.action_label).c_str(), on_action,
                new std::filesystem::path(toast.action_target),
                [](gpointer target) { delete static_cast<std::filesystem::path*>(target); });
        }
        g_signal_connect(notification, "closed", G_CALLBACK(on_closed), this);

        GError* error = nullptr;
        if (!notify_notification_show(notification, &error)) {
            g_object_unref(notification);
            disconnect();
            return failed(ToastError::refused, error);
        }
        open_.push_back(notification);
        if (open_.size() > MAX_OPEN_TOASTS) {
            g_object_unref(open_.front());
            open_.pop_front();
        }
        return {};
    }

  private:
    NotifierThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
        }).detach();
    }

    struct Task {
        std::uint64_t ticket;
        std::function<void()> run;
    };
    static gboolean run_task(gpointer pointer) {
        taking_over(pointer);
        auto* task = static_cast<Task*>(pointer);
        task->run();
        auto& finished = instance().finished_;
        std::uint64_t seen = finished.load();
        while (seen < task->ticket && !finished.compare_exchange_weak(seen, task->ticket)) {
        }
        return G_SOURCE_REMOVE;
    }
    static void drop_task(gpointer task) {
        taking_over(task);
        delete static_cast<Task*>(task);
    }

    // Reaches the server once and keeps the connection; after a failure the next toast starts over.
    Outcome connect(const std::string& app_name) {
        if (notify_is_initted()) return {};
        GError* error = nullptr;
        GDBusConnection* bus = session_bus(&error);
        if (bus == nullptr) return failed(ToastError::unreachable, error);
        // Asking for the capabilities first gives a clear error when no server is there (libnotify
        // would only warn) and tells us whether the body is read as markup.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
            G_DBUS_CALL_FLAGS_NONE, SERVER_CALL_TIMEOUT_MS, nullptr, &error);
        g_object_unref(bus);
        if (reply == nullptr) return failed(ToastError::unreachable, error);
        body_markup_ = false;
        GVariantIter* capabilities = nullptr;
        const gchar* capability = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        while (g_variant_iter_next(capabilities, "&s", &capability)) {
            if (g_str_equal(capability, "body-markup")) body_markup_ = true;
        }
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
        if (!notify_init(valid_utf8(app_name).c_str())) return failed(ToastError::did_not_start);
        return {};
    }

    void disconnect() {
        if (notify_is_initted()) notify_uninit();
    }

    static void on_action(NotifyNotification* notification, char*, gpointer target) {
        const auto& folder = *static_cast<std::filesystem::path*>(target);
        // Whether the folder opened is the desktop's to show; nobody here could be told.
        std::error_code ec;
        std::string detail;
        if (!open_folder(folder, ec, detail)) open_folder_fallback(folder, ec, detail);
        // The button has done its job; not every server takes the toast away by itself.
        notify_notification_close(notification, nullptr);
    }

    static void on_closed(NotifyNotification* notification, gpointer self_pointer) {
        auto* self = static_cast<NotifierThread*>(self_pointer);
        for (auto it = self->open_.begin(); it != self->open_.end(); ++it) {
            if (*it != notification) continue;
            self->open_.erase(it);
            // Not while libnotify is still delivering the signal: drop our reference from the loop.
            GSource* idle = g_idle_source_new();
            g_source_set_callback(
                idle,
                [](gpointer done) -> gboolean {
                    g_object_unref(done);
                    return G_SOURCE_REMOVE;
                },
                notification, nullptr);
            g_source_attach(idle, self->context_);
            g_source_unref(idle);
            return;
        }
    }

    std::atomic<std::uint64_t> posted_{0};
    std::atomic<std::uint64_t> finished_{0};  // the highest ticket whose task has run
    std::atomic<std::uint64_t> given_up_{0};  // the highest ticket whose caller stopped waiting
    GMainContext* context_;
    GMainLoop* loop_;
    bool body_markup_ = false;
    std::deque<NotifyNotification*> open_;
};

}  // namespace

const std::error_category& toast_category() {
    static const ToastCategory category(ToastWords{
        "no notification server can be reached",
        "the notification server did not take the toast",
        "the notification library could not start",
        "the notification server did not answer within 5 seconds",
        "the notification server has not answered an earlier toast for over 5 seconds",
    });
    return category;
}

bool toasts_need_their_own_icon() { return false; }

bool show_toast(const Toast& toast, std::error_code& ec, std::string& detail) {
    ec.clear();
    detail.clear();
    auto& thread = NotifierThread::instance();
    if (thread.held_up()) {
        ec = ToastError::held_up;
        return false;
    }
    auto accepted = std::make_shared<std::promise<Outcome>>();
    auto answer = accepted->get_future();
    const std::uint64_t ticket = thread.post([toast, accepted] {
        try {
            accepted->set_value(NotifierThread::instance().show(toast));
        } catch (...) {
            accepted->set_exception(std::current_exception());  // out of memory: the caller's to meet
        }
    });
    if (answer.wait_for(ACCEPT_TIMEOUT) != std::future_status::ready) {
        thread.give_up(ticket);
        ec = ToastError::no_answer;
        return false;
    }
    Outcome outcome = answer.get();
    ec = outcome.ec;
    detail = std::move(outcome.detail);
    return !ec;
}

}  // namespace vyrel::platform
