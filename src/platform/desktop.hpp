#pragma once
// Speaking to the user at this computer: the alert sound, toasts with one button, and handing
// folders and web addresses to the desktop's own programs.
// None of these print anything; failures come back to the caller as a result or an exception.
#include <filesystem>
#include <string>

namespace vyrel::platform {

// Plays the system's "information" alert sound (Windows: MessageBeep(MB_ICONASTERISK); Linux: the
// sound theme's "dialog-information" event through libcanberra). The sound plays in the background.
// True when the sound server accepted the sound; false when there is none or it did not answer in
// time (the call then gives up after a fraction of a second and the sound may still come later).
// Safe to call from any thread.
bool play_alert_sound();

struct Toast {
    std::string app_name;  // the name the notification server shows, e.g. "Vyrel"
    std::string title;
    std::string body;                     // plain text, shown as is
    std::string action_label;             // the toast's one button, e.g. "📁 Klasörü Aç"
    std::filesystem::path action_target;  // the folder the button opens
};

// Shows a toast whose one button opens action_target: open_folder, and open_folder_fallback when
// that cannot start. Texts need not be valid UTF-8 (invalid bytes are shown as U+FFFD).
// Returns once the notification server has accepted the toast. Throws std::runtime_error with a
// readable description when no notification server can be reached or it refuses the toast.
// Safe to call from any thread: the toasts are owned by a notifier thread that keeps the connection
// to the server open, because a button press is reported only to the connection that sent the toast.
void show_toast(const Toast& toast);

// Whether a desktop program could be started, and if not, why (for the caller's log line).
struct LaunchResult {
    bool started = false;
    std::string error;  // empty when started
    explicit operator bool() const { return started; }
};

// Opens a folder with the desktop's default handler (Linux: `xdg-open <folder>`, Windows: the shell's
// default action). Does not wait for the file manager.
LaunchResult open_folder(const std::filesystem::path& folder);

// The second way to open a folder, for when open_folder could not start (Linux: the default
// application for folders as GIO knows it, then a file manager over the org.freedesktop.FileManager1
// D-Bus interface; Windows: explorer.exe). Does not wait for the file manager.
LaunchResult open_folder_fallback(const std::filesystem::path& folder);

// Opens a web address (http or https only) in the default browser (Linux: xdg-open, then GIO).
// Does not wait for the browser.
LaunchResult open_url(const std::string& url);

}  // namespace vyrel::platform
