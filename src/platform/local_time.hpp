#pragma once
// The computer's calendar: a moment in local time.
#include <ctime>

namespace vyrel::platform {

// The local calendar time of a moment.
std::tm local_time(std::time_t moment);

}  // namespace vyrel::platform
