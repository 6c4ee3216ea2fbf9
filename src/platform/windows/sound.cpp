// The alert sound: the sound Windows plays for an information message.
#include "platform/desktop.hpp"
#include "platform/windows/win_support.hpp"

namespace vyrel::platform {

// MessageBeep queues the sound and returns at once; it plays while the caller goes on.
bool play_alert_sound(std::error_code& ec) {
    if (::MessageBeep(MB_ICONASTERISK) != FALSE) {
        ec.clear();
        return true;
    }
    ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
    return false;
}

}  // namespace vyrel::platform
