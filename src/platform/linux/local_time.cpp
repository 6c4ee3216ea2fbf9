#include "platform/local_time.hpp"

namespace vyrel::platform {

std::tm local_time(std::time_t moment) {
    std::tm result{};
    localtime_r(&moment, &result);
    return result;
}

}  // namespace vyrel::platform
