#pragma once
// Shared between the console and the interrupt watch: the event the console control handler sets.
#include "platform/windows/win_support.hpp"

namespace vyrel::platform::windows {

// Set once per Ctrl+C (auto-reset); catch_interrupts() installs the handler that sets it.
HANDLE console_interrupt_event();

}  // namespace vyrel::platform::windows
