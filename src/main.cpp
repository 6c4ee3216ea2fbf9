// The composition root: every long-lived object is made here, in start order, and handed on.
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "app/paths.hpp"
#include "app/single_instance.hpp"
#include "app/vyrel_application.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "core/file_receiver.hpp"
#include "core/mdns_advertiser.hpp"
#include "core/notifier.hpp"
#include "core/outbox.hpp"
#include "core/received_log.hpp"
#include "core/text_store.hpp"
#include "core/tunnel.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "server/limits.hpp"
#include "server/live_events.hpp"
#include "server/web_app.hpp"
#ifdef VYREL_WITH_GUI
#include "gui/qt_desktop.hpp"
#endif

int main(int argc, char** argv) {
    using namespace vyrel;
    install_console_guard();
    platform::catch_interrupts();
    platform::raise_open_file_limit();

    Config config{system_config_environment(get_app_dir())};
    Notifier notifier{config};
    ReceivedLog received{config};
    FileReceiver receiver{config, received, notifier};
    TunnelOptions tunnel_options;
    tunnel_options.bin_dir = get_bundle_dir() / "bin";
    CloudflareTunnel tunnel{tunnel_options};
    // Told the effective port (after the command line) when the server starts.
    MDNSAdvertiser mdns_advertiser{config.port()};
    LiveEvents live_events{received};  // the first listener
    // Read once at start; README, "Limits".
    const auto limits = http::limits_from_text(platform::environment_variable("VYREL_LIMITS").value_or(""));
    Outbox outbox{limits.outbox_entries};
    TextStore texts{config.config_file().parent_path() / TEXTS_FILE_NAME};
    WebApp web_app{config,
                   receiver,
                   received,
                   notifier,
                   tunnel,
                   mdns_advertiser,
                   live_events,
                   Sharing{outbox, texts},
                   find_asset_dirs(get_bundle_dir()),
                   limits};

    const std::vector<std::string> arguments = platform::command_line_arguments(argc, argv);
    const auto command_line = parse_command_line(arguments, config.port());
    write_command_line_messages(command_line);
    if (!command_line.options) return command_line.exit_code;
    const CommandLineOptions& options = *command_line.options;

#ifdef VYREL_WITH_GUI
    gui::QtDesktop desktop{argc, argv, config, received, tunnel, notifier, Sharing{outbox, texts}};
    DesktopUi* desktop_ui = &desktop;
#else
    DesktopUi* desktop_ui = nullptr;
#endif
    // Before --save-dir is applied and the port is bound: a second start from this folder changes
    // nothing of the running one's.
    SingleInstance instance{get_app_dir()};
    if (!instance.first()) return instance.hand_over(options.headless, desktop_ui);
    apply_command_line(options, config);

    VyrelApplication application{config,     web_app,   options.headless, options.no_tray,
                                 desktop_ui, &notifier, &instance};
    return application.run();
}
