#include "core/notifier.hpp"

#include <filesystem>

#include "base/config.hpp"
#include "base/log.hpp"
#include "platform/desktop.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {

Notifier::Notifier(const Config& config) : config_(config) {}

void Notifier::play_chime() {
    if (!config_.play_sound()) return;
    platform::play_alert_sound();  // no sound server is no failure worth a line
}

void Notifier::show_toast(const std::string& title, const std::string& message, const std::string& file_path,
                          const std::string& folder_path) {
    if (!config_.notifications_enabled()) return;
    try {
        std::filesystem::path target;
        if (!folder_path.empty()) {
            target = path_from_utf8(folder_path);
        } else if (!file_path.empty()) {
            target = path_from_utf8(file_path).parent_path();
        } else {
            target = path_from_utf8(config_.save_dir());
        }
        platform::show_toast(
            platform::Toast{std::string(APP_ID), title, message, std::string(OPEN_FOLDER_LABEL), target});
    } catch (const std::exception& e) {
        log_line("Notifier", std::string("Notification error: ") + e.what());
    }
}

void Notifier::open_folder(const std::string& folder_path) {
    const std::string target_text = folder_path.empty() ? config_.save_dir() : folder_path;
    try {
        auto resolved =
            std::filesystem::weakly_canonical(std::filesystem::absolute(path_from_utf8(target_text)));
        if (!std::filesystem::exists(resolved)) std::filesystem::create_directories(resolved);
        if (const auto opened = platform::open_folder(resolved); !opened)
            throw std::runtime_error(opened.error);
    } catch (const std::exception& e) {
        log_line("Notifier", std::string("Could not open explorer: ") + e.what());
        platform::open_folder_fallback(path_from_utf8(target_text));
    }
}

}  // namespace vyrel
