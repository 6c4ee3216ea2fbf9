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
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/desktop.hpp"
#include "platform/system.hpp"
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

void show_toast(const Toast& toast) {
    auto accepted = std::make_shared<std::promise<std::string>>();
    auto answer = accepted->get_future();
    ToastThread::instance().post([toast, accepted] {
        try {
            ToastThread::instance().show(toast);
            accepted->set_value({});
        } catch (const winrt::hresult_error& e) {
            accepted->set_value(winrt::to_string(e.message()));
        } catch (const std::exception& e) {
            accepted->set_value(e.what());
        }
    });
    if (answer.wait_for(ACCEPT_TIMEOUT) != std::future_status::ready) {
        throw std::runtime_error("the notification platform did not answer within 5 seconds");
    }
    if (std::string error = answer.get(); !error.empty()) throw std::runtime_error(error);
}

}  // namespace vyrel::platform
