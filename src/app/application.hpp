#pragma once
// The running program: the server thread, the banner, the headless loop and the one exit sequence.
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "server/http_server.hpp"

namespace vyrel {

class Config;
class WebApp;

class VyrelApplication {
public:
    VyrelApplication(Config& config, WebApp& web_app, bool headless = false, bool no_tray = false);
    ~VyrelApplication();
    VyrelApplication(const VyrelApplication&) = delete;
    VyrelApplication& operator=(const VyrelApplication&) = delete;

    // Runs until the program ends; the result is the process's exit status.
    int run();

    // The one way out: runs once, whichever thread asks first; later calls return at once.
    void exit_app();

    // How long the exit waits for the server's stop hook before the process ends regardless.
    static constexpr std::chrono::seconds STOP_WAIT{3};

private:
    // False when the server could not listen; the reason has been printed.
    bool start_server();
    void print_banner() const;
    void run_headless();

    Config& config_;
    WebApp& web_app_;
    bool headless_;
    bool no_tray_;
    std::unique_ptr<http::HttpServer> web_server_;
    std::thread server_thread_;
    std::shared_future<void> server_finished_;
    std::atomic<bool> is_exiting_{false};
};

}  // namespace vyrel
