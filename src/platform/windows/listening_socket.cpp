#include "platform/listening_socket.hpp"

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {

bool listener_reuses_address() { return false; }

std::error_code socket_error(int code) { return {code, windows::win32_category()}; }

}  // namespace vyrel::platform
