#include "platform/listening_socket.hpp"

namespace vyrel::platform {

bool listener_reuses_address() { return false; }

}  // namespace vyrel::platform
