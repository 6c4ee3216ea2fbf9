#include "platform/listening_socket.hpp"

namespace vyrel::platform {

bool listener_reuses_address() { return true; }

}  // namespace vyrel::platform
