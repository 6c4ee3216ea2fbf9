// Handing folders and web addresses to the desktop's own programs.
#include <gio/gio.h>
#include <glib.h>

#include <string>
#include <system_error>

#include "platform/desktop.hpp"
#include "platform/linux/gio_support.hpp"

namespace vyrel::platform {
namespace {

using linux_desktop::session_bus;
using linux_desktop::take_error;

constexpr int FILE_MANAGER_CALL_TIMEOUT_MS = 5000;

bool failed(LaunchError error, std::error_code& ec) {
    ec = error;
    return false;
}

// GLib's words are the description: they name the program and the reason.
bool failed(GError* error, std::error_code& ec, std::string& detail) {
    detail = take_error(error);
    return failed(LaunchError::not_started, ec);
}

bool started(std::error_code& ec, std::string& detail) {
    ec.clear();
    detail.clear();
    return true;
}

// Starts a program from PATH with the given arguments: no shell, no wait. GLib forks through an
// intermediate child, so the program is reparented and never left behind as a zombie, and it still
// reports a failed exec back to us. The program's output would only clutter our console.
bool spawn_detached(const char* program, const std::string& argument, std::error_code& ec,
                    std::string& detail) {
    gchar* argv[] = {const_cast<gchar*>(program), const_cast<gchar*>(argument.c_str()), nullptr};
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, nullptr, &error)) {
        return failed(error, ec, detail);
    }
    return started(ec, detail);
}

// The folder as an absolute path, without resolving links: the same folder the caller meant, and
// never an argument that a launcher could take for an option.
std::string absolute_text(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    std::string text = absolute.string();
    if (!text.empty() && text.front() == '-') text.insert(0, "./");
    return text;
}

bool launch_default_for_uri(const char* uri, std::error_code& ec, std::string& detail) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) return failed(error, ec, detail);
    return started(ec, detail);
}

bool show_with_file_manager_service(const char* uri, std::error_code& ec, std::string& detail) {
    GError* error = nullptr;
    GDBusConnection* bus = session_bus(&error);
    if (bus == nullptr) return failed(error, ec, detail);
    const gchar* uris[] = {uri, nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
        FILE_MANAGER_CALL_TIMEOUT_MS, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return failed(error, ec, detail);
    g_variant_unref(reply);
    return started(ec, detail);
}

// Tries `second` when `first` failed; when both fail, `detail` holds both descriptions.
template <typename First, typename Second>
bool either(First first, Second second, std::error_code& ec, std::string& detail) {
    if (first(ec, detail)) return true;
    std::string first_detail = detail;
    if (second(ec, detail)) return true;
    detail = first_detail + "; " + detail;
    return false;
}

}  // namespace

bool open_folder(const std::filesystem::path& folder, std::error_code& ec, std::string& detail) {
    detail.clear();
    if (folder.empty()) return failed(LaunchError::no_folder, ec);
    return spawn_detached("xdg-open", absolute_text(folder), ec, detail);
}

bool open_folder_fallback(const std::filesystem::path& folder, std::error_code& ec, std::string& detail) {
    detail.clear();
    if (folder.empty()) return failed(LaunchError::no_folder, ec);
    GFile* file = g_file_new_for_path(absolute_text(folder).c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    const bool opened =
        either([&](std::error_code& e, std::string& d) { return launch_default_for_uri(uri, e, d); },
               [&](std::error_code& e, std::string& d) { return show_with_file_manager_service(uri, e, d); },
               ec, detail);
    g_free(uri);
    return opened;
}

bool open_url(const std::string& url, std::error_code& ec, std::string& detail) {
    detail.clear();
    // Only whole web addresses: anything else could reach xdg-open as an option, a local file or
    // some other scheme's handler.
    const char* scheme = g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)
                             ? g_uri_peek_scheme(url.c_str())  // interned, lower case
                             : nullptr;
    if (scheme == nullptr || (!g_str_equal(scheme, "http") && !g_str_equal(scheme, "https"))) {
        return failed(LaunchError::not_a_web_address, ec);
    }
    return either(
        [&](std::error_code& e, std::string& d) { return spawn_detached("xdg-open", url, e, d); },
        [&](std::error_code& e, std::string& d) { return launch_default_for_uri(url.c_str(), e, d); }, ec,
        detail);
}

}  // namespace vyrel::platform
