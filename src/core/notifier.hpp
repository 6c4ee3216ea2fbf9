#pragma once
// How the program speaks to the user at the PC: the alert sound, the toast with its one
// "open folder" button (a text's toast has none), and opening the save folder. Each call reads the settings
// when it is made, hands the work to a worker thread and returns at once; failures are logged there, one line
// each, and never reach the caller. Chimes and toasts share one worker, so they come in the order asked for;
// folder opening has its own, so a wedged notification bus never holds it up.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "core/serial_worker.hpp"
#include "platform/desktop.hpp"

namespace vyrel {

class Config;

inline constexpr std::string_view APP_ID = "Vyrel";

struct FileInfo;

class Notifier {
  public:
    explicit Notifier(const Config& config);

    void play_chime();
    // The chime and the toast of a file received into `folder`.
    void announce_received(const FileInfo& info, const std::string& folder);
    // The chime and the toast of a text a phone sent: "Metin alındı" over the text's beginning, with
    // no button.
    void announce_text(const std::string& text);
    // Empty texts count as absent. The button opens folder_path, else file_path's folder, else the
    // configured save folder.
    void show_toast(const std::string& title, const std::string& message, const std::string& file_path = {},
                    const std::string& folder_path = {});
    // Opens folder_path, else the configured save folder, creating it when it is missing.
    void open_folder(const std::string& folder_path = {});

    // While set, toasts go to `presenter` instead of the platform's notifier: the tray icon shows them
    // where the platform's toasts would need an icon of their own. It is called on the alerts worker
    // and must only hand the toast on. Empty: back to the platform's notifier. Any thread; once it
    // returns, the presenter it replaced is no longer called.
    using ToastPresenter = std::function<void(const platform::Toast&)>;
    void set_toast_presenter(ToastPresenter presenter);

    // Waits until everything asked for before has been done or has failed.
    void wait_idle();

  private:
    // On the folder worker.
    static void open_folder_now(const std::string& target_text);
    // On the alerts worker: shows the toast make_toast gives, or logs one line on why it could not.
    void deliver_toast(const std::function<platform::Toast()>& make_toast);
    // On the alerts worker: hands the toast to the presenter, else to the platform. False with `ec`
    // and `detail` as platform::show_toast sets them.
    bool present_toast(const platform::Toast& toast, std::error_code& ec, std::string& detail);

    const Config& config_;
    std::mutex presenter_mutex_;
    ToastPresenter presenter_;
    SerialWorker alerts_;
    SerialWorker folders_;
};

}  // namespace vyrel
