#pragma once
// Shared pieces of the GUI tests: a private program world (settings, save folder, received files, receiver,
// tunnel) and helpers for waiting on the UI loop and for stand-in desktop launchers.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/config.hpp"
#include "core/file_receiver.hpp"
#include "core/notifier.hpp"
#include "core/outbox.hpp"
#include "core/received_log.hpp"
#include "core/text_store.hpp"
#include "core/tunnel.hpp"
#include "test_support.hpp"

namespace vyrel::test {

inline QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Runs the UI loop until `done` holds or the time is up; the result is `done()`.
inline bool process_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class MemorySource final : public UploadSource {
  public:
    MemorySource(std::string data, std::string filename)
        : data_(std::move(data)), filename_(std::move(filename)) {}
    std::string_view filename() const override { return filename_; }
    std::string_view content_type() const override { return {}; }
    boost::asio::awaitable<std::size_t> read(std::span<char> into) override {
        const std::size_t n = std::min(into.size(), data_.size() - offset_);
        std::copy_n(data_.data() + offset_, n, into.data());
        offset_ += n;
        co_return n;
    }

  private:
    std::string data_, filename_;
    std::size_t offset_ = 0;
};

// A stand-in for the desktop's opener (xdg-open) first on PATH: it writes its arguments, one a line,
// to <dir>/xdg-open.args.
class FakeOpener {
  public:
    explicit FakeOpener(const std::filesystem::path& dir)
        : record_(dir / "xdg-open.args"),
          path_("PATH", (dir / "bin").string() + ":" +
                            (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {
        std::filesystem::create_directories(dir / "bin");
        const auto part = record_.string() + ".part";
        write_file(dir / "bin" / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + part + "' && mv '" +
                                                 part + "' '" + record_.string() + "'\n");
        std::filesystem::permissions(dir / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    }
    // What the opener was last started with, once it has run; waits for it.
    std::optional<std::string> wait_for_call() const {
        if (!process_until([&] { return std::filesystem::exists(record_); })) return std::nullopt;
        return read_file(record_);
    }
    void forget() const { std::filesystem::remove(record_); }

  private:
    std::filesystem::path record_;
    ScopedEnv path_;
};

// Settings, a save folder, the notifier, the received files, the receiver and the tunnel of one test, all
// private.
struct World {
    explicit World(int port = 5252) {
        std::filesystem::create_directories(dir / "app");
        write_file(dir / "app" / "vyrel_settings.json",
                   R"({"save_dir": ")" + save_dir().string() + R"(", "port": )" + std::to_string(port) +
                       R"(, "play_sound": false, "notifications_enabled": false})");
        config =
            std::make_unique<Config>(ConfigEnvironment{dir / "app", dir / "home", std::string("PC"), "pc"});
        notifier = std::make_unique<Notifier>(*config);
        received = std::make_unique<ReceivedLog>(*config);
        receiver = std::make_unique<FileReceiver>(*config, *received, *notifier);
        TunnelOptions options;
        options.bin_dir = dir / "app" / "bin";
        // Only a binary a test puts into bin_dir runs: nothing from PATH, no download from outside.
        options.search_path = (dir / "empty-path").string();
        options.download_url = "https://127.0.0.1:9/cloudflared";
        options.update_service_url = "https://127.0.0.1:9/update";
        tunnel = std::make_unique<CloudflareTunnel>(options);
        outbox = std::make_unique<Outbox>(200);
        texts = std::make_unique<TextStore>(dir / "app" / "vyrel_texts.json");
    }
    Sharing sharing() const { return {*outbox, *texts}; }

    std::filesystem::path save_dir() const { return dir / "save"; }

    // Saves a file the way the server does: on a thread of its own, listeners called there.
    FileInfo save_on_server_thread(std::string data, std::string filename) {
        FileInfo saved;
        std::thread server([&] {
            MemorySource source(std::move(data), std::move(filename));
            boost::asio::io_context io;
            auto result =
                boost::asio::co_spawn(io, receiver->save_upload_file(source), boost::asio::use_future);
            io.run();
            saved = result.get();
        });
        server.join();
        return saved;
    }

    TempDir dir{"vyrel-gui-test"};
    std::unique_ptr<Config> config;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<ReceivedLog> received;
    std::unique_ptr<FileReceiver> receiver;
    std::unique_ptr<CloudflareTunnel> tunnel;
    std::unique_ptr<Outbox> outbox;
    std::unique_ptr<TextStore> texts;
};

}  // namespace vyrel::test
