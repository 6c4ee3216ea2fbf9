#include "core/notifier.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/config.hpp"
#include "base/log.hpp"
#include "base/system_texts.hpp"
#include "core/file_info.hpp"
#include "platform/desktop.hpp"
#include "text/utf8.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {

namespace {

// What may wait for a worker: a burst of saves asks for two alerts each, and every one is small.
constexpr std::size_t MAX_WAITING_ALERTS = 1024;
constexpr std::size_t MAX_WAITING_FOLDERS = 16;

// A platform failure in words: the facility's whole description when it gave one.
std::string describe(const std::error_code& ec, const std::string& detail) {
    return detail.empty() ? ec.message() : detail;
}

}  // namespace

void Notifier::announce_received(const FileInfo& info, const std::string& folder) {
    play_chime();
    show_toast(file_received_title(info.category, info.formatted_size), file_received_message(info.name),
               info.path, folder);
}

void Notifier::announce_text(const std::string& text) {
    // One line of at most TEXT_PREVIEW characters: a toast shows a glance, the window the whole text.
    constexpr std::size_t TEXT_PREVIEW = 120;
    std::u32string preview;
    for (const char32_t c : decode_utf8(text)) {
        if (preview.size() == TEXT_PREVIEW) {
            preview += U'…';
            break;
        }
        preview.push_back(c < 0x20 ? U' ' : c);
    }
    play_chime();
    if (!config_.notifications_enabled()) return;
    // No button: a text has no folder to open, and the window holds it to copy.
    alerts_.post(
        [this, toast = platform::Toast{
                   std::string(APP_ID), std::string(TEXT_RECEIVED_TITLE), encode_utf8(preview), {}, {}}] {
            deliver_toast([&toast] { return toast; });
        });
}

Notifier::Notifier(const Config& config)
    : config_(config),
      alerts_(MAX_WAITING_ALERTS,
              [](std::size_t dropped) {
                  log_line("Notifier", "Notification error: " + std::to_string(dropped) +
                                           " alerts dropped, too many were waiting");
              }),
      folders_(MAX_WAITING_FOLDERS, [](std::size_t dropped) {
          log_line("Notifier", "Could not open explorer: " + std::to_string(dropped) +
                                   " requests dropped, too many were waiting");
      }) {}

void Notifier::play_chime() {
    if (!config_.play_sound()) return;
    alerts_.post([] {
        std::error_code ec;
        platform::play_alert_sound(ec);  // no sound server is no failure worth a line
    });
}

void Notifier::show_toast(const std::string& title, const std::string& message, const std::string& file_path,
                          const std::string& folder_path) {
    if (!config_.notifications_enabled()) return;
    std::string folder = folder_path;
    if (folder.empty() && file_path.empty()) folder = config_.save_dir();  // the setting as it is now
    alerts_.post([this, title, message, file_path, folder] {
        deliver_toast([&] {
            return platform::Toast{
                std::string(APP_ID), title, message, std::string(OPEN_FOLDER_LABEL),
                folder.empty() ? path_from_utf8(file_path).parent_path() : path_from_utf8(folder)};
        });
    });
}

void Notifier::deliver_toast(const std::function<platform::Toast()>& make_toast) {
    try {
        std::error_code ec;
        std::string detail;
        if (!present_toast(make_toast(), ec, detail)) {
            log_line("Notifier", "Notification error: " + describe(ec, detail));
        }
    } catch (const std::exception& e) {  // a path that cannot be made, memory that ran out
        log_line("Notifier", std::string("Notification error: ") + e.what());
    }
}

void Notifier::open_folder(const std::string& folder_path) {
    std::string target_text = folder_path.empty() ? config_.save_dir() : folder_path;
    folders_.post([target_text = std::move(target_text)] { open_folder_now(target_text); });
}

void Notifier::set_toast_presenter(ToastPresenter presenter) {
    std::lock_guard lock(presenter_mutex_);
    presenter_ = std::move(presenter);
}

bool Notifier::present_toast(const platform::Toast& toast, std::error_code& ec, std::string& detail) {
    {
        std::lock_guard lock(presenter_mutex_);
        if (presenter_) {
            presenter_(toast);
            return true;
        }
    }
    return platform::show_toast(toast, ec, detail);
}

void Notifier::wait_idle() {
    alerts_.wait_idle();
    folders_.wait_idle();
}

void Notifier::open_folder_now(const std::string& target_text) {
    std::error_code ec;
    std::string detail;
    try {
        auto resolved =
            std::filesystem::weakly_canonical(std::filesystem::absolute(path_from_utf8(target_text)));
        if (!std::filesystem::exists(resolved)) std::filesystem::create_directories(resolved);
        if (!std::filesystem::is_directory(resolved)) {
            // The desktop's opener would open (or run) whatever stands there in the folder's place.
            log_line("Notifier", "Could not open explorer: " + utf8_from_path(resolved) + " is not a folder");
            return;
        }
        if (platform::open_folder(resolved, ec, detail)) return;
        log_line("Notifier", "Could not open explorer: " + describe(ec, detail));
    } catch (const std::exception& e) {
        log_line("Notifier", std::string("Could not open explorer: ") + e.what());
    }
    // Whether the second way worked is not worth a line: the first failure has been told.
    platform::open_folder_fallback(path_from_utf8(target_text), ec, detail);
}

}  // namespace vyrel
