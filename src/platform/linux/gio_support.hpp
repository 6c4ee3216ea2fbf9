#pragma once
// Small helpers shared by the Linux desktop code that talks to GLib, GIO and the session bus.
#include <gio/gio.h>

#include <string>

namespace vyrel::platform::linux_desktop {

// Takes ownership of a GError and returns its message ("unknown error" for none).
inline std::string take_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// The process's shared session-bus connection (a new reference), or nullptr with *error set.
// GIO's default is to end the whole process when this connection closes; a lost notification
// bus must not take the file receiver down with it.
inline GDBusConnection* session_bus(GError** error) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error);
    if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

}  // namespace vyrel::platform::linux_desktop
