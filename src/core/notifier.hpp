#pragma once
// How the program speaks to the user at the PC: the alert sound, the toast with its one
// "open folder" button, and opening the save folder. Each call reads the settings when it is made,
// hands the work to a worker thread and returns at once; failures are logged there, one line each,
// and never reach the caller. Chimes and toasts share one worker, so they come in the order asked
// for; folder opening has its own, so a wedged notification bus never holds it up.
#include <cstddef>
#include <string>

#include "core/serial_worker.hpp"

namespace vyrel {

class Config;

inline constexpr std::string_view APP_ID = "Vyrel";
inline constexpr std::string_view OPEN_FOLDER_LABEL = "📁 Klasörü Aç";

class Notifier {
  public:
    explicit Notifier(const Config& config);

    void play_chime();
    // Empty texts count as absent. The button opens folder_path, else file_path's folder, else the
    // configured save folder.
    void show_toast(const std::string& title, const std::string& message, const std::string& file_path = {},
                    const std::string& folder_path = {});
    // Opens folder_path, else the configured save folder, creating it when it is missing.
    void open_folder(const std::string& folder_path = {});

    // Waits until everything asked for before has been done or has failed.
    void wait_idle();

  private:
    // On the folder worker.
    static void open_folder_now(const std::string& target_text);

    const Config& config_;
    SerialWorker alerts_;
    SerialWorker folders_;
};

}  // namespace vyrel
