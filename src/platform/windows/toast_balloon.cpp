// Toasts in builds without the WinRT notification headers (MinGW-w64): a notification-area balloon
// (Shell_NotifyIconW with NIF_INFO), which Windows 10 and 11 show as a toast of their own. A balloon
// has no buttons, so the button's label becomes the balloon's last line and a click on the balloon
// does what the button does: it opens the folder. In desktop mode the tray icon shows the balloons
// (toasts_need_their_own_icon); this icon of our own is for runs without one (--headless, --no-tray).

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <shellapi.h>
// clang-format on

#include <cstdlib>
#include <cwchar>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/desktop.hpp"
#include "platform/toast_category.hpp"

namespace vyrel::platform {
namespace {

constexpr auto ACCEPT_TIMEOUT = std::chrono::seconds(5);
constexpr UINT TRAY_MESSAGE = WM_APP + 1;  // the notification area's callbacks
constexpr UINT TASK_MESSAGE = WM_APP + 2;  // work posted from other threads
constexpr UINT ICON_ID = 1;

// Copies into a fixed field, cut at a whole character so no half of a surrogate pair is left.
template <std::size_t N>
void copy_field(wchar_t (&field)[N], const std::wstring& text) {
    std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    if (length > 0 && length < text.size() && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
        --length;
    std::wmemcpy(field, text.data(), length);
    field[length] = L'\0';
}

// The thread that owns the balloon's hidden window and serves its messages. The notification area
// reports a click to that window only.
class BalloonThread {
  public:
    // Never destroyed: the detached thread runs until the process ends.
    static BalloonThread& instance() {
        static auto* thread = new BalloonThread;
        return *thread;
    }

    // Runs `task` on the balloon thread; false when that thread has no window.
    bool post(std::function<void()> task) {
        if (window_ == nullptr) return false;
        auto* copy = new std::function<void()>(std::move(task));
        if (::PostMessageW(window_, TASK_MESSAGE, 0, reinterpret_cast<LPARAM>(copy))) return true;
        delete copy;
        return false;
    }

    // Why the thread has no window: the system's words, or ours when it gave none.
    std::string start_error() const { return start_error_; }

    // On the balloon thread. No error when the balloon is up.
    std::error_code show(const Toast& toast) {
        NOTIFYICONDATAW data = icon_data();
        data.uFlags |= NIF_INFO;
        copy_field(data.szInfoTitle, windows::widen(toast.title));
        std::wstring text = windows::widen(toast.body);
        if (!toast.action_label.empty()) text += L"\n" + windows::widen(toast.action_label);
        copy_field(data.szInfo, text);
        data.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
        {
            std::lock_guard lock(mutex_);
            target_ = toast.action_target;
        }
        if (!added_) {
            if (!add_icon()) return ToastError::unreachable;
        }
        if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return ToastError::refused;
        return {};
    }

  private:
    BalloonThread() {
        self_ = this;  // the window procedure runs before instance() has returned
        std::promise<void> started;
        auto ready = started.get_future();
        std::thread([this, &started] { run(started); }).detach();
        ready.wait();
    }

    NOTIFYICONDATAW icon_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = ICON_ID;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = TRAY_MESSAGE;
        // The program's own icon when the executable carries one, else the system's information icon.
        data.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (data.hIcon == nullptr) data.hIcon = ::LoadIconW(nullptr, IDI_INFORMATION);
        copy_field(data.szTip, L"Vyrel");
        return data;
    }

    bool add_icon() {
        NOTIFYICONDATAW data = icon_data();
        if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
        data.uVersion = NOTIFYICON_VERSION_4;
        ::Shell_NotifyIconW(NIM_SETVERSION, &data);
        if (!added_ever_) {
            added_ever_ = true;
            // Our icon would linger in the notification area until the mouse passes over it.
            std::atexit([] { instance().remove_icon(); });
        }
        added_ = true;
        return true;
    }

    void remove_icon() {
        if (!added_) return;
        NOTIFYICONDATAW data = icon_data();
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        added_ = false;
    }

    void open_target() {
        std::filesystem::path target;
        {
            std::lock_guard lock(mutex_);
            target = target_;
        }
        if (target.empty()) return;
        // Whether the folder opened is the desktop's to show; nobody here could be told.
        std::error_code ec;
        std::string detail;
        if (!open_folder(target, ec, detail)) open_folder_fallback(target, ec, detail);
    }

    void run(std::promise<void>& started) {
        const HINSTANCE instance_handle = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_procedure;
        window_class.hInstance = instance_handle;
        window_class.lpszClassName = L"VyrelBalloonWindow";
        ::RegisterClassExW(&window_class);
        // An ordinary window that is never shown: the shell restarting announces itself only to
        // top-level windows ("TaskbarCreated").
        window_ = ::CreateWindowExW(0, window_class.lpszClassName, L"Vyrel", WS_OVERLAPPED, 0, 0, 0, 0,
                                    nullptr, nullptr, instance_handle, nullptr);
        if (window_ == nullptr) {
            const DWORD error = ::GetLastError();
            // A session without a desktop (a service; Wine without a display) refuses windows
            // without saying why.
            start_error_ = error != ERROR_SUCCESS ? windows::error_text(error) : "no desktop to show it on";
        }
        taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
        started.set_value();
        if (window_ == nullptr) return;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        BalloonThread& self = *self_;
        if (message == TASK_MESSAGE) {
            std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
            (*task)();
            return 0;
        }
        if (message == TRAY_MESSAGE) {
            // With NOTIFYICON_VERSION_4 the event is in the low word.
            const UINT event = LOWORD(lparam);
            if (event == NIN_BALLOONUSERCLICK) self.open_target();
            return 0;
        }
        if (message != 0 && message == self.taskbar_created_) {
            // Explorer was restarted and forgot our icon: put it back for the next balloon.
            self.added_ = false;
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    HWND window_ = nullptr;
    UINT taskbar_created_ = 0;
    std::string start_error_;
    bool added_ = false;       // balloon thread only
    bool added_ever_ = false;  // balloon thread only
    std::mutex mutex_;
    std::filesystem::path target_;

    static inline BalloonThread* self_ = nullptr;
};

}  // namespace

const std::error_category& toast_category() {
    static const ToastCategory category(ToastWords{
        "the notification area cannot be reached",
        "the notification area did not take the balloon",
        "no window for the notification",
        "the notification area did not answer within 5 seconds",
        "the notification area has not answered an earlier balloon for over 5 seconds",
    });
    return category;
}

bool toasts_need_their_own_icon() { return true; }

bool show_toast(const Toast& toast, std::error_code& ec, std::string& detail) {
    ec.clear();
    detail.clear();
    BalloonThread& thread = BalloonThread::instance();
    auto accepted = std::make_shared<std::promise<std::error_code>>();
    auto answer = accepted->get_future();
    const bool posted = thread.post([toast, accepted] {
        try {
            accepted->set_value(BalloonThread::instance().show(toast));
        } catch (...) {
            accepted->set_exception(std::current_exception());  // out of memory: the caller's to meet
        }
    });
    if (!posted) {
        ec = ToastError::did_not_start;
        detail = ec.message() + ": " + thread.start_error();
        return false;
    }
    if (answer.wait_for(ACCEPT_TIMEOUT) != std::future_status::ready) {
        ec = ToastError::no_answer;
        return false;
    }
    ec = answer.get();
    return !ec;
}

}  // namespace vyrel::platform
