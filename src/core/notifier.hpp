#pragma once
// How the program speaks to the user at the PC: the alert sound, the toast with its one
// "open folder" button, and opening the save folder. Each call reads the settings when it is made
// and never lets a failure reach its caller.
#include <string>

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

  private:
    const Config& config_;
};

}  // namespace vyrel
