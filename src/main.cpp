#include "app/log.hpp"

int main() {
    vyrel::install_console_guard();
    vyrel::log_line("Vyrel", "starting");
    return 0;
}
