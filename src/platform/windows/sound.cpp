// The alert sound: the sound Windows plays for an information message.
#include "platform/desktop.hpp"
#include "platform/windows/win_support.hpp"

namespace vyrel::platform {

// MessageBeep queues the sound and returns at once; it plays while the caller goes on.
bool play_alert_sound() { return ::MessageBeep(MB_ICONASTERISK) != FALSE; }

}  // namespace vyrel::platform
