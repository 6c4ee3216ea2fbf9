#pragma once
// Speaking to the user at this computer: the alert sound, toasts with one button, and handing
// folders and web addresses to the desktop's own programs.
// None of these print anything. Each call that can fail returns false and sets `ec` (the platform
// layer's convention, docs/architecture.md); those that talk to GLib also fill `detail` with the
// whole description where the facility's own words say more than ec.message() can (a GError's
// message), and leave it empty otherwise. A caller describes the failure with `detail` when it is
// not empty and ec.message() otherwise.
#include <filesystem>
#include <string>
#include <system_error>

namespace vyrel::platform {

// Plays the system's "information" alert sound (Windows: MessageBeep(MB_ICONASTERISK); Linux: the
// sound theme's "dialog-information" event through libcanberra). The sound plays in the background.
// True when the sound server accepted the sound; false with `ec` set when there is none (Linux:
// libcanberra's code, whose message is ca_strerror; Windows: the Win32 error) or it did not take the
// sound in time (std::errc::timed_out: the call gives up after a fraction of a second and the sound
// may still come later). Safe to call from any thread.
bool play_alert_sound(std::error_code& ec);

struct Toast {
    std::string app_name;  // the name the notification server shows, e.g. "Vyrel"
    std::string title;
    std::string body;                     // plain text, shown as is
    std::string action_label;             // the toast's one button, e.g. "📁 Klasörü Aç"; empty: none
    std::filesystem::path action_target;  // the folder the button opens
};

// Why a toast was not shown. Each notifier names itself in the messages ("no notification server
// can be reached"; Windows: "the notification area cannot be reached", ...).
enum class ToastError {
    unreachable = 1,  // no notification server (area, platform) to hand the toast to
    refused,          // it was reached and did not take the toast
    did_not_start,    // our side of it could not start (the notification library, the balloon's window)
    no_answer,        // it did not answer within 5 seconds; equivalent to std::errc::timed_out
    held_up,          // it still holds an earlier toast after 5 seconds; equivalent to std::errc::timed_out
};
const std::error_category& toast_category();
std::error_code make_error_code(ToastError error);

// Shows a toast whose one button opens action_target: open_folder, and open_folder_fallback when
// that cannot start. A toast with no action_label has no button. Texts need not be valid UTF-8 (invalid bytes
// are shown as U+FFFD). Returns true once the notification server has accepted the toast. False with `ec` set
// when it cannot be reached, refuses the toast or does not answer within 5 seconds: a ToastError (Windows
// with WinRT: also the HRESULT in windows::win32_category()); `detail` then holds the whole
// description when the server's words are part of it ("no notification server can be reached: " and
// the GError's message).
// Safe to call from any thread: the toasts are owned by a notifier thread that keeps the connection
// to the server open, because a button press is reported only to the connection that sent the toast.
bool show_toast(const Toast& toast, std::error_code& ec, std::string& detail);

// Whether show_toast puts an icon of its own in the notification area to show the toast from (the
// balloons of builds without WinRT toasts). A program with a tray icon of its own then shows its
// toasts as that icon's balloons instead, so that there is only ever one icon.
bool toasts_need_their_own_icon();

// Why a desktop program was not handed a folder or an address (messages: "no folder given",
// "not a folder", "not a web address", "the program could not be started").
enum class LaunchError {
    no_folder = 1,      // the folder given is empty
    not_a_folder,       // Windows: the path is no folder (the shell would run a program file)
    not_a_web_address,  // not a whole http or https address
    not_started,        // Linux: GLib could not start the program or reach the file manager
};
const std::error_category& launch_category();
std::error_code make_error_code(LaunchError error);

// Opens a folder with the desktop's default handler (Linux: `xdg-open <folder>`, Windows: the shell's
// default action). Does not wait for the file manager. On failure `ec` is a LaunchError (Linux with
// GLib's message in `detail`: "Failed to execute child process “xdg-open” (No such file or
// directory)"; Windows, for a path that is no folder, "not a folder: " and the path) or the shell's
// Win32 error.
bool open_folder(const std::filesystem::path& folder, std::error_code& ec, std::string& detail);

// The second way to open a folder, for when open_folder could not start (Linux: the default
// application for folders as GIO knows it, then a file manager over the org.freedesktop.FileManager1
// D-Bus interface, and when both fail `detail` holds both GError messages, "first; second";
// Windows: explorer.exe). Does not wait for the file manager.
bool open_folder_fallback(const std::filesystem::path& folder, std::error_code& ec, std::string& detail);

// Opens a web address (http or https only) in the default browser (Linux: xdg-open, then GIO, both
// GError messages in `detail` when both fail). Does not wait for the browser.
bool open_url(const std::string& url, std::error_code& ec, std::string& detail);

}  // namespace vyrel::platform

template <>
struct std::is_error_code_enum<vyrel::platform::ToastError> : std::true_type {};
template <>
struct std::is_error_code_enum<vyrel::platform::LaunchError> : std::true_type {};
