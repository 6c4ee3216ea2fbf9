// The composition root: every long-lived object is made here, in start order, and handed on.
#include <string>
#include <vector>

#include "app/application.hpp"
#include "app/cli.hpp"
#include "app/config.hpp"
#include "app/log.hpp"
#include "app/paths.hpp"
#include "platform/console.hpp"
#include "core/notifier.hpp"
#include "core/receiver.hpp"
#include "core/tunnel.hpp"
#include "server/live_events.hpp"
#include "server/web_app.hpp"

int main(int argc, char** argv) {
    using namespace vyrel;
    install_console_guard();
    platform::catch_interrupts();

    Config config{system_config_environment(get_app_dir())};
    Notifier notifier{config};
    FileReceiver receiver{config, notifier};
    TunnelOptions tunnel_options;  // the other members keep their defaults (-Wmissing-field-initializers)
    tunnel_options.bin_dir = get_bundle_dir() / "bin";
    CloudflareTunnel tunnel{tunnel_options};
    LiveEvents live_events{receiver};  // the receiver's first listener
    WebApp web_app{config, receiver, notifier, tunnel, live_events, find_asset_dirs(get_bundle_dir())};

    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command_line = parse_command_line(arguments, config.port());
    write_command_line_messages(command_line);
    if (!command_line.options) return command_line.exit_code;
    apply_command_line(*command_line.options, config);

    VyrelApplication application{config, web_app, command_line.options->headless, command_line.options->no_tray};
    return application.run();
}
