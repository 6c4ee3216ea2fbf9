// Toasts through the Windows notification platform (C++/WinRT; MSVC builds). The program is
// unpackaged, so Windows knows its application id "Vyrel" from a Start-menu shortcut that carries
// it: made on the first toast when it is missing. The button launches the folder's file: address
// (protocol activation), which the shell opens in Explorer; no activator of ours is involved.
// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <shobjidl.h>
// clang-format on

#include <winrt/Windows.Data.Xml.Dom.h>
#include <winrt/Windows.Foundation.h>
#include <winrt/Windows.UI.Notifications.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/desktop.hpp"
#include "platform/system.hpp"
#include "platform/toast_category.hpp"
#include "platform/windows/app_identity.hpp"
#include "platform/windows/toast_content.hpp"

namespace vyrel::platform {
namespace {

namespace notifications = winrt::Windows::UI::Notifications;
namespace xml = winrt::Windows::Data::Xml::Dom;

constexpr auto ACCEPT_TIMEOUT = std::chrono::seconds(5);

std::filesystem::path own_executable() {
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return buffer;
}

// One thread in the multi-threaded apartment owns the notifier: callers may sit in any apartment
// (the Qt UI thread is single-threaded, the server thread has none).
class ToastThread {
  public:
    // Never destroyed: the detached thread runs until the process ends.
    static ToastThread& instance() {
        static auto* thread = new ToastThread;
        return *thread;
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        ready_.notify_one();
    }

    // On the toast thread.
    void show(const Toast& toast) {
        if (!notifier_) {
            const std::wstring id = windows::widen(toast.app_name);
            // Before any window: the taskbar and the toasts then agree on who we are.
            ::SetCurrentProcessExplicitAppUserModelID(id.c_str());
            const auto shortcut = windows::start_menu_programs_dir() / (id + L".lnk");
            windows::ensure_app_shortcut(shortcut, own_executable(), toast.app_name);
            notifier_ = notifications::ToastNotificationManager::CreateToastNotifier(winrt::hstring(id));
        }
        xml::XmlDocument document;
        document.LoadXml(winrt::hstring(windows::widen(windows::toast_xml(toast))));
        notifier_.Show(notifications::ToastNotification(document));
    }

  private:
    ToastThread() {
        std::thread([this] {
            winrt::init_apartment(winrt::apartment_type::multi_threaded);
            for (;;) {
                std::function<void()> task;
                {
                    std::unique_lock lock(mutex_);
                    ready_.wait(lock, [&] { return !tasks_.empty(); });
                    task = std::move(tasks_.front());
                    tasks_.pop_front();
                }
                task();
            }
        }).detach();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    notifications::ToastNotifier notifier_{nullptr};  // toast thread only
};

}  // namespace

const std::error_category& toast_category() {
    static const ToastCategory category(ToastWords{
        "the notification platform cannot be reached",
        "the notification platform did not take the toast",
        "the notification platform could not start",
        "the notification platform did not answer within 5 seconds",
        "the notification platform has not answered an earlier toast for over 5 seconds",
    });
    return category;
}

bool toasts_need_their_own_icon() { return false; }

bool show_toast(const Toast& toast, std::error_code& ec, std::string& detail) {
    struct Outcome {
        std::error_code ec;
        std::string detail;
    };
    ec.clear();
    detail.clear();
    auto accepted = std::make_shared<std::promise<Outcome>>();
    auto answer = accepted->get_future();
    ToastThread::instance().post([toast, accepted] {
        try {
            ToastThread::instance().show(toast);
            accepted->set_value({});
        } catch (const winrt::hresult_error& e) {
            // The platform's own words may say more than the HRESULT's system text.
            accepted->set_value(
                Outcome{std::error_code(static_cast<int>(e.code()), windows::win32_category()),
                        winrt::to_string(e.message())});
        } catch (const std::runtime_error& e) {
            // The Start-menu shortcut that gives the program its identity could not be made.
            accepted->set_value(Outcome{ToastError::did_not_start, e.what()});
        } catch (...) {
            accepted->set_exception(std::current_exception());  // out of memory: the caller's to meet
        }
    });
    if (answer.wait_for(ACCEPT_TIMEOUT) != std::future_status::ready) {
        ec = ToastError::no_answer;
        return false;
    }
    Outcome outcome = answer.get();
    ec = outcome.ec;
    detail = std::move(outcome.detail);
    return !ec;
}

}  // namespace vyrel::platform
