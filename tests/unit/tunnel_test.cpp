#include "core/tunnel.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/download.hpp"
#include "core/network.hpp"
#include "tunnel_test_support.hpp"

namespace vyrel {
namespace {

using test::FakeCloudflared;
using test::fixtures_dir;
using test::process_exists;
using test::TempDir;
using test::wait_until;
namespace fs = std::filesystem;

const std::string URL = "https://some-words-here.trycloudflare.com";
const std::string STARTING = "Tünel başlatılıyor...";
const std::string NOT_FOUND_LINE = "[Tunnel] cloudflared.exe bulunamadı, otomatik indiriliyor...\n";

TEST(TunnelUrl, TakesOnlyTheQuickTunnelHost) {
    const struct {
        std::string line;
        std::optional<std::string> url;
    } cases[] = {
        {"INF |  https://some-words-here.trycloudflare.com                 |", URL},
        {"https://some-words-here.trycloudflare.com/api/upload?x=1", URL},
        {"at https://some-words-here.trycloudflare.com and more text", URL},
        {"https://UPPER-9.trycloudflare.com:443/", "https://UPPER-9.trycloudflare.com"},
        {"https://a.b.trycloudflare.com", std::nullopt},
        {"first https://a.b.trycloudflare.com then https://good.trycloudflare.com",
         "https://good.trycloudflare.com"},
        {"http://plain.trycloudflare.com", std::nullopt},
        {"https://.trycloudflare.com", std::nullopt},
        {"https://x_y.trycloudflare.com", std::nullopt},
        {"https://x.TRYCLOUDFLARE.com", std::nullopt},
        {"https://x.trycloudflare.co", std::nullopt},
        {"https://x.trycloudflarexcom", std::nullopt},
        {"INF Requesting new quick Tunnel on trycloudflare.com...", std::nullopt},
        {"https://developers.cloudflare.com/cloudflare-one/connections/connect-apps", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_public_url(c.line), c.url) << c.line;
}

TEST(TunnelUrl, UploadUrlFallsBackToTheLocalAddress) {
    TempDir dir;
    TunnelOptions options;
    options.bin_dir = dir.path() / "bin";
    CloudflareTunnel tunnel(options);
    EXPECT_EQ(upload_url(tunnel.public_url(), local_url(5252)), local_url(5252) + "/api/upload");
}

class TunnelTest : public testing::Test {
  protected:
    TunnelOptions options() const {
        TunnelOptions options;
        options.bin_dir = bin_dir();
        options.search_path = path_dir().string();
        // Nothing is downloaded in these tests unless they say so: this port refuses connections.
        options.download_url = "https://127.0.0.1:9/cloudflared";
        options.update_service_url = "https://127.0.0.1:9/update";
        return options;
    }
    fs::path bin_dir() const { return dir_.path() / "bin"; }
    fs::path path_dir() const { return dir_.path() / "path"; }

    // Starts and waits for the runner to launch the child.
    static void start_and_wait(CloudflareTunnel& tunnel, CloudflareTunnel::UrlCallback on_ready = {}) {
        tunnel.start_tunnel(5252, std::move(on_ready));
        ASSERT_TRUE(wait_until([&] { return tunnel.is_running(); }));
    }

    static void wait_for_url(CloudflareTunnel& tunnel) {
        ASSERT_TRUE(wait_until([&] { return tunnel.public_url().has_value(); }));
    }

    static int only_run_pid(const FakeCloudflared& fake) {
        const auto runs = fake.runs();
        EXPECT_EQ(runs.size(), 1u);
        return runs.empty() ? 0 : runs[0].pid;
    }

    static void expect_off(const CloudflareTunnel& tunnel) {
        EXPECT_FALSE(tunnel.is_running());
        EXPECT_FALSE(tunnel.is_starting());
        EXPECT_EQ(tunnel.public_url(), std::nullopt);
        EXPECT_EQ(tunnel.status_message(), "Kapalı");
    }

    TempDir dir_;
};

TEST_F(TunnelTest, StartsFindsTheUrlAndStops) {
    FakeCloudflared fake(bin_dir() / "cloudflared", "url");
    CloudflareTunnel tunnel(options());
    test::StatusRecorder recorder;
    tunnel.on_status_changed(recorder.observer());
    expect_off(tunnel);

    test::CapturedOutput output;
    std::atomic<int> ready_calls{0};
    std::string ready_url;
    start_and_wait(tunnel, [&](const std::string& url) {
        ready_url = url;
        ++ready_calls;
    });
    wait_for_url(tunnel);
    ASSERT_TRUE(wait_until([&] { return ready_calls == 1; }));
    EXPECT_EQ(ready_url, URL);
    EXPECT_TRUE(tunnel.is_running());
    EXPECT_FALSE(tunnel.is_starting());
    EXPECT_EQ(tunnel.public_url(), URL);
    EXPECT_EQ(tunnel.status_message(), "Aktif: " + URL);
    EXPECT_EQ(upload_url(tunnel.public_url(), local_url(5252)), URL + "/api/upload");
    EXPECT_EQ(recorder.statuses(), (std::vector<std::string>{STARTING, "Aktif: " + URL}));

    // Exactly the tunnel's command line, no shell in between.
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{fake.path().string(), "tunnel", "--url",
                                                      "http://127.0.0.1:5252", "--no-autoupdate"}));
    const int pid = runs[0].pid;
    EXPECT_TRUE(process_exists(pid));

    tunnel.stop_tunnel();
    expect_off(tunnel);
    EXPECT_EQ(upload_url(tunnel.public_url(), local_url(5252)), local_url(5252) + "/api/upload");
    EXPECT_EQ(recorder.statuses().back(), "Kapalı");
    EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }));
    EXPECT_EQ(output.take(), "[Tunnel] Public HTTPS URL ready: " + URL + "\n[Tunnel] Stopped.\n");
}

TEST_F(TunnelTest, UrlLinesOfEveryShape) {
    const struct {
        std::string mode;
        std::string url;
    } cases[] = {
        {"path", URL},        // path and text after the host
        {"two-labels", URL},  // a.b.trycloudflare.com skipped, the next taken
        {"invalid-utf8", "https://bytes-ok.trycloudflare.com"},  // bytes that are not UTF-8 around it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir bundle;
        FakeCloudflared fake(bundle.path() / "bin" / "cloudflared", c.mode);
        auto tunnel_options = options();
        tunnel_options.bin_dir = bundle.path() / "bin";
        CloudflareTunnel tunnel(tunnel_options);
        test::CapturedOutput output;
        start_and_wait(tunnel);
        wait_for_url(tunnel);
        EXPECT_EQ(tunnel.public_url(), c.url);
        EXPECT_EQ(tunnel.status_message(), "Aktif: " + c.url);
        EXPECT_EQ(output.take(), "[Tunnel] Public HTTPS URL ready: " + c.url + "\n");
    }
}

TEST_F(TunnelTest, StopWhileWaitingForTheUrl) {
    FakeCloudflared fake(bin_dir() / "cloudflared", "silent");
    CloudflareTunnel tunnel(options());
    test::CapturedOutput output;
    std::atomic<bool> ready{false};
    start_and_wait(tunnel, [&](const std::string&) { ready = true; });
    ASSERT_TRUE(wait_until([&] { return fake.runs().size() == 1; }));
    EXPECT_EQ(tunnel.public_url(), std::nullopt);
    EXPECT_EQ(tunnel.status_message(), STARTING);

    tunnel.stop_tunnel();
    expect_off(tunnel);
    const int pid = only_run_pid(fake);
    EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }));
    EXPECT_FALSE(ready);
    EXPECT_EQ(output.take(), "[Tunnel] Stopped.\n");
}

TEST_F(TunnelTest, OutputEndingBeforeAnyUrlStalls) {
    for (const std::string mode : {"exit", "close"}) {
        SCOPED_TRACE(mode);
        TempDir bundle;
        FakeCloudflared fake(bundle.path() / "bin" / "cloudflared", mode);
        auto tunnel_options = options();
        tunnel_options.bin_dir = bundle.path() / "bin";
        CloudflareTunnel tunnel(tunnel_options);
        test::CapturedOutput output;
        start_and_wait(tunnel);
        ASSERT_TRUE(wait_until([&] { return fake.runs().size() == 1; }));
        const int pid = only_run_pid(fake);
        if (mode == "exit") {
            ASSERT_TRUE(wait_until([&] { return !process_exists(pid); }));  // ended and collected
        } else {
            ASSERT_TRUE(wait_until([&] { return fake.marker("closed"); }));
        }
        EXPECT_TRUE(tunnel.is_running());
        EXPECT_EQ(tunnel.public_url(), std::nullopt);
        EXPECT_EQ(tunnel.status_message(), STARTING);

        // The toggle stops it, and a child that is still there goes.
        tunnel.stop_tunnel();
        expect_off(tunnel);
        EXPECT_TRUE(wait_until([&] { return !process_exists(pid); }));
        EXPECT_EQ(output.take(), "[Tunnel] Stopped.\n");
    }
}

TEST_F(TunnelTest, PhaseObserversHearEachChangeInOrder) {
    using enum TunnelPhase;
    const struct {
        std::string name;
        std::optional<std::string> mode;   // the stand-in's behaviour; none: there is no cloudflared
        std::vector<TunnelPhase> settled;  // what is heard until the start comes to rest
    } cases[] = {
        {"address found", "url", {starting, waiting_for_url, active}},
        {"no address", "silent", {starting, waiting_for_url}},
        {"download refused", std::nullopt, {starting, off}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bundle;
        std::optional<FakeCloudflared> fake;
        if (c.mode) fake.emplace(bundle.path() / "bin" / "cloudflared", *c.mode);
        auto tunnel_options = options();
        tunnel_options.bin_dir = bundle.path() / "bin";
        CloudflareTunnel tunnel(tunnel_options);
        std::mutex mutex;
        std::vector<TunnelPhase> heard;
        tunnel.on_phase_changed([&](TunnelPhase phase) {
            std::lock_guard lock(mutex);
            heard.push_back(phase);
        });
        const auto heard_so_far = [&] {
            std::lock_guard lock(mutex);
            return heard;
        };
        test::CapturedOutput output;
        tunnel.start_tunnel(5252);
        ASSERT_TRUE(wait_until([&] { return heard_so_far() == c.settled; }));
        EXPECT_EQ(tunnel.phase(), c.settled.back());
        EXPECT_EQ(tunnel.is_running(), c.settled.back() != off);

        // A stop is heard once, and only when there was something to stop.
        tunnel.stop_tunnel();
        auto expected = c.settled;
        if (expected.back() != off) expected.push_back(off);
        EXPECT_EQ(heard_so_far(), expected);
        EXPECT_EQ(tunnel.phase(), off);
    }
}

TEST_F(TunnelTest, StopWithoutChild) {
    CloudflareTunnel tunnel(options());
    test::CapturedOutput output;
    tunnel.stop_tunnel();
    expect_off(tunnel);
    EXPECT_EQ(output.take(), "[Tunnel] Stopped.\n");
}

TEST_F(TunnelTest, FindsTheExecutableInBinFirst) {
    CloudflareTunnel tunnel(options());
    EXPECT_FALSE(tunnel.is_binary_available());
    EXPECT_EQ(tunnel.get_binary_path(), bin_dir() / "cloudflared");

    FakeCloudflared on_path(path_dir() / "cloudflared", "url");
    EXPECT_TRUE(tunnel.is_binary_available());
    EXPECT_EQ(tunnel.get_binary_path(), path_dir() / "cloudflared");

    FakeCloudflared in_bin(bin_dir() / "cloudflared", "url");
    EXPECT_TRUE(tunnel.is_binary_available());
    EXPECT_EQ(tunnel.get_binary_path(), bin_dir() / "cloudflared");

    test::CapturedOutput output;
    start_and_wait(tunnel);
    wait_for_url(tunnel);
    EXPECT_EQ(in_bin.runs().size(), 1u);
    EXPECT_TRUE(on_path.runs().empty());
    tunnel.stop_tunnel();
}

TEST_F(TunnelTest, CopyOnThePathIsStartedWithoutDownload) {
    FakeCloudflared on_path(path_dir() / "cloudflared", "url");
    CloudflareTunnel tunnel(options());
    test::StatusRecorder recorder;
    tunnel.on_status_changed(recorder.observer());
    test::CapturedOutput output;
    start_and_wait(tunnel);
    wait_for_url(tunnel);
    EXPECT_EQ(on_path.runs().size(), 1u);
    EXPECT_FALSE(fs::exists(bin_dir() / "cloudflared"));
    EXPECT_EQ(recorder.statuses(), (std::vector<std::string>{STARTING, "Aktif: " + URL}));
    tunnel.stop_tunnel();
    EXPECT_EQ(output.take(), "[Tunnel] Public HTTPS URL ready: " + URL + "\n[Tunnel] Stopped.\n");
}

TEST_F(TunnelTest, StartWhileRunningIsIgnored) {
    FakeCloudflared fake(bin_dir() / "cloudflared", "url");
    CloudflareTunnel tunnel(options());
    test::CapturedOutput output;
    start_and_wait(tunnel);
    wait_for_url(tunnel);

    std::atomic<bool> second_ready{false};
    tunnel.start_tunnel(5252, [&](const std::string&) { second_ready = true; });
    EXPECT_FALSE(tunnel.is_starting());  // no runner was made
    EXPECT_EQ(tunnel.status_message(), "Aktif: " + URL);
    EXPECT_EQ(fake.runs().size(), 1u);
    EXPECT_FALSE(second_ready);
    tunnel.stop_tunnel();
    EXPECT_FALSE(second_ready);
}

TEST_F(TunnelTest, CallbacksRunInOrderAndFailuresDoNotStopThem) {
    FakeCloudflared fake(bin_dir() / "cloudflared", "url");
    CloudflareTunnel tunnel(options());
    std::mutex mutex;
    std::vector<std::string> calls;
    const auto record = [&](const std::string& who, const std::string& url) {
        std::lock_guard lock(mutex);
        calls.push_back(who + " " + url);
    };
    tunnel.on_url_ready([&](const std::string& url) {
        record("first", url);
        throw std::runtime_error("window gone");
    });
    tunnel.on_url_ready([&](const std::string& url) { record("second", url); });

    test::CapturedOutput output;
    start_and_wait(tunnel, [&](const std::string& url) {
        record("on_ready", url);
        throw 42;
    });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return calls.size() == 3;
    }));
    EXPECT_EQ(calls, (std::vector<std::string>{"on_ready " + URL, "first " + URL, "second " + URL}));
    EXPECT_TRUE(tunnel.is_running());
    EXPECT_EQ(tunnel.status_message(), "Aktif: " + URL);
    tunnel.stop_tunnel();
}

TEST_F(TunnelTest, OutputAfterTheUrlKeepsBeingRead) {
    FakeCloudflared fake(bin_dir() / "cloudflared", "flood");
    CloudflareTunnel tunnel(options());
    test::CapturedOutput output;
    start_and_wait(tunnel);
    wait_for_url(tunnel);
    // The child writes 4 MiB after the URL line; it gets through only if someone reads.
    EXPECT_TRUE(wait_until([&] { return fake.marker("flooded"); }));
    EXPECT_EQ(tunnel.status_message(), "Aktif: " + URL);
    tunnel.stop_tunnel();
}

TEST_F(TunnelTest, NoChildOutlivesTheTunnel) {
    for (const std::string mode : {"url", "silent", "close"}) {
        SCOPED_TRACE(mode);
        TempDir bundle;
        FakeCloudflared fake(bundle.path() / "bin" / "cloudflared", mode);
        auto tunnel_options = options();
        tunnel_options.bin_dir = bundle.path() / "bin";
        auto tunnel = std::make_unique<CloudflareTunnel>(tunnel_options);
        test::CapturedOutput output;
        start_and_wait(*tunnel);
        ASSERT_TRUE(wait_until([&] { return fake.runs().size() == 1; }));
        if (mode == "url") wait_for_url(*tunnel);
        if (mode == "close") {
            ASSERT_TRUE(wait_until([&] { return fake.marker("closed"); }));
        }
        const int pid = only_run_pid(fake);
        ASSERT_TRUE(process_exists(pid));
        tunnel.reset();
        EXPECT_FALSE(process_exists(pid));
    }
}

TEST_F(TunnelTest, ChildThatCannotStartIsAFailure) {
    fs::create_directories(bin_dir());
    test::write_file(bin_dir() / "cloudflared", "not a program");  // not executable
    CloudflareTunnel tunnel(options());
    test::CapturedOutput output;
    tunnel.start_tunnel(5252);
    ASSERT_TRUE(wait_until([&] { return tunnel.status_message().rfind("Tünel hatası: ", 0) == 0; }));
    EXPECT_TRUE(wait_until([&] { return !tunnel.is_starting(); }));
    EXPECT_FALSE(tunnel.is_running());
    const std::string reason = tunnel.status_message().substr(std::string("Tünel hatası: ").size());
    EXPECT_NE(reason.find("Permission denied"), std::string::npos) << reason;
    EXPECT_EQ(output.take(), "[Tunnel] Error starting cloudflared: " + reason + "\n");

    // It can be tried again once there is a program.
    FakeCloudflared fake(bin_dir() / "cloudflared", "url");
    start_and_wait(tunnel);
    wait_for_url(tunnel);
    tunnel.stop_tunnel();
}

// First start without cloudflared anywhere: downloaded from a local HTTPS server, checked, started.
class TunnelFirstStartTest : public TunnelTest {
  protected:
    static void SetUpTestSuite() {
        server_dir_ = new TempDir();
        server_ = new test::LocalHttpsServer(server_dir_->path(), fixtures_dir() / "fake_cloudflared");
    }
    static void TearDownTestSuite() {
        delete server_;
        delete server_dir_;
    }

    TunnelOptions download_options(const std::string& download_path, const std::string& update_path,
                                   std::chrono::seconds stall_timeout = std::chrono::seconds(2)) const {
        auto tunnel_options = options();
        tunnel_options.download_url = server_->url(download_path);
        tunnel_options.update_service_url = server_->url(update_path);
        tunnel_options.ca_bundle = server_->ca_file();
        tunnel_options.stall_timeout = stall_timeout;
        return tunnel_options;
    }

    // True once the server has had `count` requests more than `before`, the last one for `path`.
    static bool requests_reached(std::size_t before, std::size_t count, const std::string& path) {
        const auto requests = server_->requests();
        return requests.size() == before + count && requests.back() == path;
    }

    static TempDir* server_dir_;
    static test::LocalHttpsServer* server_;
};

TempDir* TunnelFirstStartTest::server_dir_ = nullptr;
test::LocalHttpsServer* TunnelFirstStartTest::server_ = nullptr;

TEST_F(TunnelFirstStartTest, DownloadsChecksAndStarts) {
    CloudflareTunnel tunnel(download_options("/cloudflared", "/update"));
    test::StatusRecorder recorder;
    tunnel.on_status_changed(recorder.observer());
    test::CapturedOutput output;
    start_and_wait(tunnel);
    wait_for_url(tunnel);
    EXPECT_EQ(recorder.statuses(),
              (std::vector<std::string>{"Cloudflare Tunnel indiriliyor...", "İndirme tamamlandı.", STARTING,
                                        "Aktif: " + URL}));
    EXPECT_EQ(sha256_file(bin_dir() / "cloudflared"), sha256_file(fixtures_dir() / "fake_cloudflared"));
    EXPECT_FALSE(fs::exists(bin_dir() / "cloudflared.tmp"));
    const auto runs = FakeCloudflared::runs_of(bin_dir() / "cloudflared");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].argv[0], (bin_dir() / "cloudflared").string());
    tunnel.stop_tunnel();
    EXPECT_EQ(output.take(),
              NOT_FOUND_LINE + "[Tunnel] Public HTTPS URL ready: " + URL + "\n[Tunnel] Stopped.\n");
}

TEST_F(TunnelFirstStartTest, FailedDownloadStartsNothing) {
    const struct {
        std::string name;
        std::string download_path;
        std::string update_path;
        bool trust_server;
        std::string error;
    } cases[] = {
        {"error status", "/missing", "/update", true, "HTTP status 404"},
        {"checksum mismatch", "/cloudflared", "/update-wrong", true, "checksum mismatch"},
        {"no checksum published", "/cloudflared", "/update-none", true, "no checksum"},
        {"stalled server", "/stall", "/update", true, "too slow"},
        {"untrusted certificate", "/cloudflared", "/update", false, "certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bundle;
        auto tunnel_options = download_options(c.download_path, c.update_path);
        tunnel_options.bin_dir = bundle.path() / "bin";
        if (!c.trust_server) tunnel_options.ca_bundle.clear();
        CloudflareTunnel tunnel(tunnel_options);
        test::StatusRecorder recorder;
        tunnel.on_status_changed(recorder.observer());
        test::CapturedOutput output;
        tunnel.start_tunnel(5252);
        ASSERT_TRUE(wait_until([&] { return tunnel.status_message() == "Cloudflare indirilemedi."; }));
        EXPECT_FALSE(tunnel.is_running());
        EXPECT_FALSE(tunnel.is_starting());
        const auto statuses = recorder.statuses();
        ASSERT_EQ(statuses.size(), 3u);
        EXPECT_EQ(statuses[0], "Cloudflare Tunnel indiriliyor...");
        EXPECT_NE(statuses[1].find(c.error), std::string::npos) << statuses[1];
        ASSERT_EQ(statuses[1].rfind("İndirme hatası: ", 0), 0u);
        EXPECT_EQ(statuses[2], "Cloudflare indirilemedi.");
        const std::string reason = statuses[1].substr(std::string("İndirme hatası: ").size());
        EXPECT_EQ(output.take(), NOT_FOUND_LINE + "[Tunnel] Download failed: " + reason + "\n");
        EXPECT_FALSE(fs::exists(tunnel.binary_file()));
        EXPECT_FALSE(fs::exists(tunnel.temp_file()));
        EXPECT_FALSE(fs::exists(tunnel.binary_file().string() + ".runs"));
    }
}

TEST_F(TunnelFirstStartTest, StopDuringTheDownload) {
    auto tunnel =
        std::make_unique<CloudflareTunnel>(download_options("/stall", "/update", std::chrono::seconds(60)));
    test::StatusRecorder recorder;
    tunnel->on_status_changed(recorder.observer());
    test::CapturedOutput output;
    const auto before = server_->requests().size();
    tunnel->start_tunnel(5252);
    ASSERT_TRUE(wait_until([&] { return requests_reached(before, 2, "/stall"); }));
    EXPECT_TRUE(tunnel->is_starting());
    EXPECT_FALSE(tunnel->is_running());
    EXPECT_EQ(tunnel->status_message(), "Cloudflare Tunnel indiriliyor...");

    // A second start while the first is on its way makes no second runner.
    const auto requests = server_->requests().size();
    std::atomic<bool> second_ready{false};
    tunnel->start_tunnel(5252, [&](const std::string&) { second_ready = true; });

    tunnel->stop_tunnel();
    expect_off(*tunnel);
    tunnel.reset();  // waits for the runner, whose download is cancelled
    EXPECT_EQ(server_->requests().size(), requests);
    EXPECT_EQ(recorder.statuses(), (std::vector<std::string>{"Cloudflare Tunnel indiriliyor...", "Kapalı"}));
    EXPECT_FALSE(fs::exists(bin_dir() / "cloudflared"));
    EXPECT_FALSE(fs::exists(bin_dir() / "cloudflared.tmp"));
    EXPECT_FALSE(second_ready);
    EXPECT_EQ(output.take(), NOT_FOUND_LINE + "[Tunnel] Stopped.\n");
}

TEST_F(TunnelFirstStartTest, StartRightAfterAStoppedDownload) {
    CloudflareTunnel tunnel(download_options("/stall", "/update", std::chrono::seconds(60)));
    test::CapturedOutput output;
    const auto before = server_->requests().size();
    tunnel.start_tunnel(5252);
    ASSERT_TRUE(wait_until([&] { return requests_reached(before, 2, "/stall"); }));
    tunnel.stop_tunnel();

    // Taken at once, not ignored while the old runner gives up; its download follows the old one.
    tunnel.start_tunnel(5252);
    EXPECT_TRUE(tunnel.is_starting());
    EXPECT_TRUE(wait_until([&] { return requests_reached(before, 4, "/stall"); }));
    EXPECT_EQ(tunnel.status_message(), "Cloudflare Tunnel indiriliyor...");
    tunnel.stop_tunnel();
}

}  // namespace
}  // namespace vyrel
