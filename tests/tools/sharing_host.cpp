// Stands in for the window in the integration tests of the outbox and the texts: the program's own
// web application and server on loopback, with what the window does to the outbox and the texts
// asked for on standard input, one command a line, each answered with one line of JSON:
//   offer PATH   {"offered": {...the offer...}} or {"refused": "reason"}
//   remove ID    {"removed": true|false}
//   say TEXT     {"said": {...the text...}}
//   texts        {"received": [...]}, newest first, as the window lists them
// Its first line is {"port": N} once it serves; end of input stops it. argv[1] is its app folder
// (settings, the texts file, bin/), argv[2] the home folder.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/config.hpp"
#include "base/log.hpp"
#include "core/file_receiver.hpp"
#include "core/mdns_advertiser.hpp"
#include "core/notifier.hpp"
#include "core/outbox.hpp"
#include "core/received_log.hpp"
#include "core/text_store.hpp"
#include "core/tunnel.hpp"
#include "server/http_server.hpp"
#include "server/limits.hpp"
#include "server/live_events.hpp"
#include "server/web_app.hpp"
#include "text/utf8_path.hpp"

namespace {

using namespace vyrel;

nlohmann::ordered_json answer(const std::string& line, Outbox& outbox, TextStore& texts) {
    const auto space = line.find(' ');
    const auto command = line.substr(0, space);
    const auto argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    nlohmann::ordered_json reply;
    if (command == "offer") {
        const auto offered = outbox.offer(path_from_utf8(argument));
        if (offered.file) {
            reply["offered"] = to_json(*offered.file);
        } else {
            reply["refused"] = refusal_reason(offered.refusal);
        }
    } else if (command == "remove") {
        reply["removed"] = outbox.remove(argument);
    } else if (command == "say") {
        reply["said"] = to_json(texts.add_sent(argument));
    } else if (command == "texts") {
        reply["received"] = nlohmann::ordered_json::array();
        for (const auto& message : texts.received()) reply["received"].push_back(to_json(message));
    } else {
        reply["error"] = "unknown command " + command;
    }
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vyrel_sharing_host APP_DIR HOME_DIR\n";
        return 2;
    }
    const auto app_dir = path_from_utf8(argv[1]);
    Config config{ConfigEnvironment{app_dir, path_from_utf8(argv[2]), std::nullopt, "sharing-host"}};
    Notifier notifier{config};
    ReceivedLog received{config};
    FileReceiver receiver{config, received, notifier};
    TunnelOptions tunnel_options;
    tunnel_options.bin_dir = app_dir / "bin";
    CloudflareTunnel tunnel{tunnel_options};
    MDNSAdvertiser mdns_advertiser{config.port()};
    LiveEvents live_events{received};
    const http::ServerLimits limits;
    Outbox outbox{limits.outbox_entries};
    TextStore texts{app_dir / TEXTS_FILE_NAME};
    WebApp web_app{config,
                   receiver,
                   received,
                   notifier,
                   tunnel,
                   mdns_advertiser,
                   live_events,
                   Sharing{outbox, texts},
                   find_asset_dirs(app_dir),
                   limits};
    http::HttpServer server{web_app.router(), web_app.trust(), web_app.hooks(), web_app.limits()};
    server.listen("127.0.0.1", 0);
    std::thread serving([&server] { server.run(); });
    // Whole lines, as the program's own log lines are written: the test reads both from one stream.
    print_line(nlohmann::json{{"port", server.port()}}.dump());
    for (std::string line; std::getline(std::cin, line);) print_line(answer(line, outbox, texts).dump());
    server.request_stop();
    serving.join();
    return 0;
}
