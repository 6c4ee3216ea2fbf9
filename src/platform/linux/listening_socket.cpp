#include "platform/listening_socket.hpp"

namespace vyrel::platform {

bool listener_reuses_address() { return true; }

std::error_code socket_error(int code) { return {code, std::generic_category()}; }

}  // namespace vyrel::platform
