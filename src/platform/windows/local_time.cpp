#include "platform/local_time.hpp"

namespace vyrel::platform {

std::tm local_time(std::time_t moment) {
    std::tm result{};
    localtime_s(&result, &moment);
    return result;
}

}  // namespace vyrel::platform
