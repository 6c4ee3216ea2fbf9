#include "core/download.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/tunnel.hpp"
#include "tunnel_test_support.hpp"

namespace vyrel {
namespace {

using test::fixtures_dir;
using test::LocalHttpsServer;
using test::read_file;
using test::TempDir;
namespace fs = std::filesystem;

std::string big_payload() {
    std::string bytes(5 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

class DownloadTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        server_ = new LocalHttpsServer(dir_->path(), fixtures_dir() / "fake_cloudflared");
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
    }

    DownloadOptions options() const {
        DownloadOptions options;
        options.ca_bundle = server_->ca_file();
        options.stall_timeout = std::chrono::seconds(2);
        return options;
    }

    static std::string error_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const DownloadError& e) {
            return e.what();
        }
        return "(no error)";
    }

    static TempDir* dir_;
    static LocalHttpsServer* server_;
    TempDir work_;
};

TempDir* DownloadTest::dir_ = nullptr;
LocalHttpsServer* DownloadTest::server_ = nullptr;

TEST(DownloadChecksum, Sha256OfFiles) {
    TempDir dir;
    test::write_file(dir.path() / "abc", "abc");
    test::write_file(dir.path() / "empty", "");
    EXPECT_EQ(sha256_file(dir.path() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_file(dir.path() / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_THROW(sha256_file(dir.path() / "missing"), DownloadError);
}

TEST(DownloadChecksum, ParsesTheUpdateServiceReply) {
    const std::string sum(64, 'a');
    EXPECT_EQ(
        parse_release_checksum(R"({"version":"2024.4.1","url":"https://x/y","checksum":")" + sum + "\"}"),
        sum);
    EXPECT_EQ(parse_release_checksum(R"({"checksum":")" + std::string(64, 'F') + "\"}"),
              std::string(64, 'f'));

    const struct {
        std::string reply;
        std::string error;
    } failures[] = {
        {R"({"version":"2024.4.1","url":"https://x/y"})", "no checksum"},
        {R"({"checksum":""})", "no checksum"},
        {R"({"checksum":42})", "no checksum"},
        {R"({"checksum":")" + std::string(63, 'a') + "\"}", "no SHA-256"},
        {R"({"checksum":")" + std::string(63, 'a') + "g\"}", "no SHA-256"},
        {R"(["checksum"])", "JSON object"},
        {"<html>busy</html>", "JSON object"},
        {"", "JSON object"},
    };
    for (const auto& failure : failures) {
        try {
            parse_release_checksum(failure.reply);
            ADD_FAILURE() << "accepted: " << failure.reply;
        } catch (const DownloadError& e) {
            EXPECT_NE(std::string(e.what()).find(failure.error), std::string::npos) << e.what();
        }
    }
}

TEST_F(DownloadTest, StreamsTheReplyToAFile) {
    const auto target = work_.path() / "big";
    download_to_file(server_->url("/big"), target, options());
    EXPECT_TRUE(read_file(target) == big_payload());

    // An existing file is emptied first.
    test::write_file(target, std::string(6 * 1024 * 1024, 'x'));
    download_to_file(server_->url("/cloudflared"), target, options());
    EXPECT_EQ(read_file(target), read_file(fixtures_dir() / "fake_cloudflared"));
}

TEST_F(DownloadTest, FollowsRedirects) {
    const auto before = server_->requests().size();
    const auto target = work_.path() / "file";
    download_to_file(server_->url("/redirect"), target, options());
    EXPECT_EQ(read_file(target), read_file(fixtures_dir() / "fake_cloudflared"));
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before], "/redirect");
    EXPECT_EQ(requests[before + 1], "/cloudflared");
}

TEST_F(DownloadTest, Failures) {
    const auto target = work_.path() / "file";
    struct Case {
        std::string name;
        std::string path;
        bool trust_server;
        std::string error;
    };
    const Case cases[] = {
        {"error status", "/missing", true, "HTTP status 404"},
        {"redirect to plain http", "/redirect-http", true, "http"},
        {"untrusted certificate", "/cloudflared", false, "certificate"},
        {"stalled server", "/stall", true, "too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto download_options = options();
        if (!c.trust_server) download_options.ca_bundle = work_.path() / "no-such-bundle.pem";
        const auto error =
            error_of([&] { download_to_file(server_->url(c.path), target, download_options); });
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_NE(error_of([&] { download_to_file("http://127.0.0.1:9/x", target, options()); }).find("http"),
              std::string::npos);
    EXPECT_NE(error_of([&] {
                  download_to_file(server_->url("/cloudflared"), work_.path() / "no/such/dir/f", options());
              }).find("cannot create"),
              std::string::npos);
}

TEST_F(DownloadTest, CancelledWhileStalled) {
    auto download_options = options();
    download_options.stall_timeout = std::chrono::seconds(60);
    std::atomic<bool> cancel{false};
    download_options.cancelled = [&] { return cancel.load(); };
    std::thread canceller([&] {
        test::wait_until([&] {
            const auto requests = server_->requests();
            return !requests.empty() && requests.back() == "/stall";
        });
        cancel = true;
    });
    const auto error =
        error_of([&] { download_to_file(server_->url("/stall"), work_.path() / "f", download_options); });
    canceller.join();
    EXPECT_EQ(error, "cancelled");
}

TEST_F(DownloadTest, FetchesSmallRepliesWithALimit) {
    const auto reply = fetch_text(server_->url("/update"), options());
    EXPECT_EQ(parse_release_checksum(reply), sha256_file(fixtures_dir() / "fake_cloudflared"));
    EXPECT_EQ(fetch_release_checksum(server_->url("/update"), options()),
              sha256_file(fixtures_dir() / "fake_cloudflared"));
    const auto error = error_of([&] { fetch_text(server_->url("/big"), options(), 1024); });
    EXPECT_NE(error.find("longer than 1024 bytes"), std::string::npos) << error;
}

// The tunnel's own download: statuses, console lines and what ends up in bin/.
class TunnelDownloadTest : public DownloadTest {
  protected:
    TunnelOptions tunnel_options(const std::string& download_path, const std::string& update_path) const {
        TunnelOptions options;
        options.bin_dir = work_.path() / "bundle" / "bin";
        options.download_url = server_->url(download_path);
        options.update_service_url = server_->url(update_path);
        options.ca_bundle = server_->ca_file();
        options.search_path = (work_.path() / "empty").string();
        options.stall_timeout = std::chrono::seconds(2);
        return options;
    }
};

TEST_F(TunnelDownloadTest, InstallsAVerifiedExecutable) {
    CloudflareTunnel tunnel(tunnel_options("/cloudflared", "/update"));
    test::StatusRecorder recorder;
    tunnel.on_status_changed(recorder.observer());
    // An older copy is replaced.
    fs::create_directories(tunnel.binary_file().parent_path());
    test::write_file(tunnel.binary_file(), "old");

    test::CapturedOutput output;
    ASSERT_TRUE(tunnel.download_binary_sync());
    EXPECT_EQ(output.take(), "");
    EXPECT_EQ(recorder.statuses(),
              (std::vector<std::string>{"Cloudflare Tunnel indiriliyor...", "İndirme tamamlandı."}));
    EXPECT_EQ(tunnel.status_message(), "İndirme tamamlandı.");
    EXPECT_EQ(tunnel.binary_file(), work_.path() / "bundle" / "bin" / "cloudflared");
    EXPECT_EQ(sha256_file(tunnel.binary_file()), sha256_file(fixtures_dir() / "fake_cloudflared"));
    EXPECT_NE(fs::status(tunnel.binary_file()).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_FALSE(fs::exists(tunnel.temp_file()));
    EXPECT_EQ(tunnel.temp_file(), work_.path() / "bundle" / "bin" / "cloudflared.tmp");
    EXPECT_FALSE(tunnel.is_running());
}

TEST_F(TunnelDownloadTest, RedirectedDownloadIsInstalled) {
    CloudflareTunnel tunnel(tunnel_options("/redirect", "/update"));
    test::CapturedOutput output;
    ASSERT_TRUE(tunnel.download_binary_sync());
    EXPECT_EQ(sha256_file(tunnel.binary_file()), sha256_file(fixtures_dir() / "fake_cloudflared"));
}

TEST_F(TunnelDownloadTest, FailedDownloadsInstallNothing) {
    struct Case {
        std::string name;
        std::string download_path;
        std::string update_path;
        std::string error;
    };
    const Case cases[] = {
        {"error status", "/missing", "/update", "HTTP status 404"},
        {"checksum mismatch", "/cloudflared", "/update-wrong", "checksum mismatch"},
        {"no checksum published", "/cloudflared", "/update-none", "no checksum"},
        {"update service missing", "/cloudflared", "/missing", "HTTP status 404"},
        {"stalled server", "/stall", "/update", "too slow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bundle;
        auto options = tunnel_options(c.download_path, c.update_path);
        options.bin_dir = bundle.path() / "bin";
        CloudflareTunnel tunnel(options);
        test::StatusRecorder recorder;
        tunnel.on_status_changed(recorder.observer());

        test::CapturedOutput output;
        EXPECT_FALSE(tunnel.download_binary_sync());
        const auto console = output.take();
        const auto statuses = recorder.statuses();
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(statuses[0], "Cloudflare Tunnel indiriliyor...");
        EXPECT_EQ(statuses[1].rfind("İndirme hatası: ", 0), 0u) << statuses[1];
        EXPECT_NE(statuses[1].find(c.error), std::string::npos) << statuses[1];
        const std::string reason = statuses[1].substr(std::string("İndirme hatası: ").size());
        EXPECT_EQ(console, "[Tunnel] Download failed: " + reason + "\n");
        EXPECT_FALSE(fs::exists(tunnel.binary_file()));
        EXPECT_FALSE(fs::exists(tunnel.temp_file()));
    }
}

TEST_F(TunnelDownloadTest, FolderThatCannotBeMadeIsAFailedDownload) {
    auto options = tunnel_options("/cloudflared", "/update");
    test::write_file(work_.path() / "file", "x");
    options.bin_dir = work_.path() / "file" / "bin";
    CloudflareTunnel tunnel(options);
    test::CapturedOutput output;
    EXPECT_FALSE(tunnel.download_binary_sync());
    EXPECT_EQ(tunnel.status_message().rfind("İndirme hatası: ", 0), 0u);
    EXPECT_EQ(output.take().rfind("[Tunnel] Download failed: ", 0), 0u);
}

}  // namespace
}  // namespace vyrel
