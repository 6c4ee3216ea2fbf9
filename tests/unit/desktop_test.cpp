// The desktop platform layer against real peers: a notification server (dunst) on a session bus,
// a PulseAudio server with a null sink, and the desktop's launchers. tests/rigs/desktop.sh provides
// all of them; a test whose peer is missing skips.
//
// The only stand-ins are the programs that would open a folder or a browser: small scripts that
// write down what they were asked to open.
#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using vyrel::test::read_file;
using vyrel::test::ScopedEnv;
using vyrel::test::TempDir;
using vyrel::test::write_file;

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

bool have_programs(std::initializer_list<const char*> programs) {
    for (const char* program : programs) {
        if (!shell(std::string("command -v ") + program + " >/dev/null 2>&1")) return false;
    }
    return true;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A death test in the "threadsafe" style runs its test body again in a fresh child process, up to
// the death statement. The parent makes this folder and hands it to the child through the
// environment, so that both work in the same one; only the parent starts peers and cleans up.
class SharedTempDir {
  public:
    explicit SharedTempDir(const char* variable_name) : variable_(variable_name) {
        if (const char* given = std::getenv(variable_)) {
            path_ = given;
            return;
        }
        owned_.emplace("vyrel-desktop-test");
        path_ = owned_->path();
        setenv(variable_, path_.c_str(), 1);
    }
    ~SharedTempDir() {
        if (in_parent()) unsetenv(variable_);
    }
    SharedTempDir(const SharedTempDir&) = delete;
    SharedTempDir& operator=(const SharedTempDir&) = delete;

    bool in_parent() const { return owned_.has_value(); }
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& child) const { return path_ / child; }

  private:
    const char* variable_;
    fs::path path_;
    std::optional<vyrel::test::TempDir> owned_;  // only the parent removes the folder
};

// Ends a background process by the pid that its starter wrote to a file.
struct KillOnExit {
    fs::path pid_file;
    ~KillOnExit() {
        if (fs::exists(pid_file)) shell("kill $(cat '" + pid_file.string() + "') 2>/dev/null");
    }
};

// A stand-in launcher: an executable `name` in dir/bin that writes its arguments, one a line, to
// dir/<name>.args once it has been run.
fs::path fake_launcher(const fs::path& dir, const std::string& name) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path record = dir / (name + ".args");
    write_file(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + quoted(record.string() + ".part") +
                               " && mv " + quoted(record.string() + ".part") + " " + quoted(record.string()) +
                               "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    return record;
}

// A stand-in launcher that appends the arguments of every run, one a line, to dir/<name>.log.
fs::path logging_launcher(const fs::path& dir, const std::string& name) {
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path log = dir / (name + ".log");
    write_file(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + quoted(log.string()) + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    return log;
}

std::string with_bin_first(const fs::path& dir) {
    const char* path = std::getenv("PATH");
    return (dir / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// Zombie children of this process, found through /proc.
int zombie_children() {
    const std::string self = read_file("/proc/self/stat");
    const std::string own_pid = self.substr(0, self.find(' '));
    int zombies = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = read_file(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, parent;
        fields >> state >> parent;
        if (parent == own_pid && state == "Z") ++zombies;
    }
    return zombies;
}

// ---- notification server peers ----

bool dunst_on_session_bus() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
    if (!have_programs({"dbus-send", "dbus-monitor", "dunstctl", "gdbus"})) return false;
    return shell(
        "dbus-send --session --print-reply --dest=org.freedesktop.Notifications "
        "/org/freedesktop/Notifications "
        "org.freedesktop.Notifications.GetServerInformation 2>/dev/null | grep -q '\"dunst\"'");
}

bool server_reads_body_markup() {
    return shell(
        "gdbus call --session --dest org.freedesktop.Notifications --object-path "
        "/org/freedesktop/Notifications "
        "--method org.freedesktop.Notifications.GetCapabilities | grep -q \"'body-markup'\"");
}

int displayed_toasts() {
    TempDir dir;
    shell("dunstctl count displayed > " + quoted((dir.path() / "count").string()));
    try {
        return std::stoi(read_file(dir.path() / "count"));
    } catch (const std::exception&) {
        return -1;
    }
}

// What the server was sent in one Notify call, as dbus-monitor shows it.
struct NotifyCall {
    std::string app_name, summary, body;
    std::vector<std::string> actions;
};

std::string string_value(const std::string& line) {
    const auto open = line.find("string \"");
    if (open == std::string::npos) return {};
    const auto begin = open + 8;
    return line.substr(begin, line.rfind('"') - begin);
}

std::vector<NotifyCall> parse_notify_calls(const std::string& log) {
    std::vector<NotifyCall> calls;
    std::istringstream lines(log);
    std::string line;
    bool in_call = false;
    int item = 0, depth = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != ' ') {
            in_call = line.find("member=Notify") != std::string::npos;
            if (in_call) calls.emplace_back();
            item = depth = 0;
            continue;
        }
        if (!in_call) continue;
        const auto text = line.substr(line.find_first_not_of(' '));
        if (text.rfind("array [", 0) == 0 || text.rfind("dict entry(", 0) == 0) {
            if (depth == 0) ++item;
            ++depth;
            continue;
        }
        if (text == "]" || text == ")") {
            --depth;
            continue;
        }
        auto& call = calls.back();
        if (depth == 0) {
            // app_name, replaces_id, icon, summary, body, [actions], [hints], timeout
            ++item;
            if (item == 1) call.app_name = string_value(text);
            if (item == 4) call.summary = string_value(text);
            if (item == 5) call.body = string_value(text);
        } else if (item == 6 && depth == 1) {
            call.actions.push_back(string_value(text));
        }
    }
    return calls;
}

// dbus-monitor watching Notify calls for the life of the object.
class NotifyMonitor {
  public:
    explicit NotifyMonitor(const fs::path& dir) : log_(dir / "monitor.log"), pid_file_(dir / "monitor.pid") {
        shell(
            "dbus-monitor --session \"type='method_call',interface='org.freedesktop.Notifications',"
            "member='Notify'\" > " +
            quoted(log_.string()) + " 2>&1 & echo $! > " + quoted(pid_file_.string()));
        // It reports its own name once it is listening.
        wait_until([&] { return read_file(log_).find("NameLost") != std::string::npos; });
    }
    ~NotifyMonitor() { stop(); }
    std::vector<NotifyCall> calls() const { return parse_notify_calls(read_file(log_)); }
    void stop() {
        if (!stopped_) shell("kill $(cat " + quoted(pid_file_.string()) + ") 2>/dev/null");
        stopped_ = true;
    }

  private:
    fs::path log_, pid_file_;
    bool stopped_ = false;
};

// ---- sound server peer ----

bool pulseaudio_reachable() {
    return have_programs({"pactl", "parec", "sox"}) && shell("pactl info >/dev/null 2>&1");
}

// True once some client records from the sound server.
bool recording_stream_open() { return shell("pactl list short source-outputs | grep -q ."); }

// The loudest sample of a raw s16le stereo 44.1 kHz recording, from sox (1.0 is full scale).
double maximum_amplitude(const fs::path& raw) {
    const fs::path stat = raw.string() + ".stat";
    shell("sox -t raw -r 44100 -e signed -b 16 -c 2 " + quoted(raw.string()) + " -n stat 2> " +
          quoted(stat.string()));
    const std::string text = read_file(stat);
    const auto at = text.find("Maximum amplitude:");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + 18));
}

// The platform's calls report failures through an error code and a description; these hold them.
struct Failure {
    std::error_code ec;
    std::string detail;
    std::string text() const { return detail.empty() ? ec.message() : detail; }
};

bool show_toast(const vyrel::platform::Toast& toast, Failure& failure) {
    return vyrel::platform::show_toast(toast, failure.ec, failure.detail);
}

void expect_toast_shown(const vyrel::platform::Toast& toast) {
    Failure failure;
    EXPECT_TRUE(show_toast(toast, failure)) << failure.text();
    EXPECT_FALSE(failure.ec);
    EXPECT_TRUE(failure.detail.empty());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct ToastTextCase {
    const char* name;
    std::string title, body;
    std::string shown_title, shown_body, shown_body_as_markup;
};

class DesktopToastText : public testing::TestWithParam<ToastTextCase> {};

TEST_P(DesktopToastText, ReachesServerWithAppNameTextsAndOneButton) {
    if (!dunst_on_session_bus()) GTEST_SKIP() << "needs dunst on a session bus (tests/rigs/desktop.sh)";
    const auto& c = GetParam();
    TempDir dir;
    shell("dunstctl close-all");
    NotifyMonitor monitor(dir.path());

    expect_toast_shown({"Vyrel", c.title, c.body, "📁 Klasörü Aç", dir.path()});
    ASSERT_TRUE(wait_until([] { return displayed_toasts() == 1; }));
    monitor.stop();

    const auto calls = monitor.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].app_name, "Vyrel");
    EXPECT_EQ(calls[0].summary, c.shown_title);
    EXPECT_EQ(calls[0].body, server_reads_body_markup() ? c.shown_body_as_markup : c.shown_body);
    EXPECT_EQ(calls[0].actions, (std::vector<std::string>{"open-folder", "📁 Klasörü Aç"}));
    shell("dunstctl close-all");
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, DesktopToastText,
    testing::Values(ToastTextCase{"Turkish", "Dosya alındı", "tatil_fotoğrafı.jpg kaydedildi (2.4 MB)",
                                  "Dosya alındı", "tatil_fotoğrafı.jpg kaydedildi (2.4 MB)",
                                  "tatil_fotoğrafı.jpg kaydedildi (2.4 MB)"},
                    ToastTextCase{"MarkupCharactersStayText", "<b>x</b>", "a & b <1>.png", "<b>x</b>",
                                  "a & b <1>.png", "a &amp; b &lt;1&gt;.png"},
                    ToastTextCase{"InvalidUtf8IsReplaced", "bad \xff title", "bad \xc3 body",
                                  "bad \xef\xbf\xbd title", "bad \xef\xbf\xbd body",
                                  "bad \xef\xbf\xbd body"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Desktop, ToastButtonOpensTheFolderThroughTheDesktopHandler) {
    if (!dunst_on_session_bus()) GTEST_SKIP() << "needs dunst on a session bus (tests/rigs/desktop.sh)";
    TempDir dir;
    const fs::path folder = dir.path() / "Alınan Dosyalar";
    fs::create_directories(folder);
    const fs::path opened = fake_launcher(dir.path(), "xdg-open");
    ScopedEnv path("PATH", with_bin_first(dir.path()));
    shell("dunstctl close-all");

    expect_toast_shown({"Vyrel", "Dosya alındı", "rapor.pdf", "📁 Klasörü Aç", folder});
    ASSERT_TRUE(wait_until([] { return displayed_toasts() == 1; }));
    EXPECT_FALSE(fs::exists(opened)) << "nothing opens before the button is pressed";

    // The user presses the button; the server tells only the connection that sent the toast.
    ASSERT_TRUE(shell("dunstctl action 0"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(opened); })) << "the folder opener was not started";
    EXPECT_EQ(read_file(opened), folder.string() + "\n");
    EXPECT_TRUE(wait_until([] { return displayed_toasts() == 0; }));
}

TEST(Desktop, ToastsFromSeveralThreadsEachReachTheServer) {
    if (!dunst_on_session_bus()) GTEST_SKIP() << "needs dunst on a session bus (tests/rigs/desktop.sh)";
    TempDir dir;
    shell("dunstctl close-all");
    NotifyMonitor monitor(dir.path());
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back([&, i] {
            expect_toast_shown({"Vyrel", "Dosya alındı", "file " + std::to_string(i), "Aç", dir.path()});
        });
    }
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(wait_until([&] { return monitor.calls().size() == 4; }));
    monitor.stop();
    std::vector<std::string> bodies;
    for (const auto& call : monitor.calls()) bodies.push_back(call.body);
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"file 0", "file 1", "file 2", "file 3"}));
    shell("dunstctl close-all");
}

// The failing cases run in fresh child processes: this one may already hold a live connection.
void expect_toast_error_on_bus(const std::string& bus_address) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const vyrel::platform::Toast toast{"Vyrel", "Dosya alındı", "x.jpg", "📁 Klasörü Aç", "/tmp"};
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
            Failure failure;
            if (show_toast(toast, failure)) std::_Exit(1);
            // The server's words come after ours, in the description; the code is ours alone.
            if (failure.ec != vyrel::platform::ToastError::unreachable) std::_Exit(2);
            std::cerr << "error: [" << failure.ec.message() << "] " << failure.detail << std::endl;
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "error: \\[no notification server can be reached\\] no notification server can be reached: .+");
}

TEST(DesktopDeathTest, ToastWithoutSessionBusReportsClearError) {
    expect_toast_error_on_bus("unix:path=/nonexistent/vyrel-test-bus");
}

TEST(DesktopDeathTest, ToastOnBusWithoutNotificationServerReportsClearError) {
    if (!have_programs({"dbus-daemon"})) GTEST_SKIP() << "needs dbus-daemon";
    SharedTempDir dir("VYREL_TEST_BUS_DIR");
    KillOnExit bus_process{dir.path() / "bus.pid"};
    if (dir.in_parent()) {
        // A real bus that nobody serves notifications on, and that knows no service to start.
        write_file(dir.path() / "bus.conf",
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" +
                       (dir.path() / "bus").string() +
                       "</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        ASSERT_TRUE(shell("dbus-daemon --config-file=" + quoted((dir.path() / "bus.conf").string()) +
                          " --nofork --nopidfile >/dev/null 2>&1 & echo $! > " +
                          quoted(bus_process.pid_file.string())));
        ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "bus"); }));
    } else {
        bus_process.pid_file.clear();  // the parent's to end
    }
    expect_toast_error_on_bus("unix:path=" + (dir.path() / "bus").string());
}

// ---------------------------------------------------------------------------------------------

TEST(Desktop, AlertSoundIsHeardOnTheSoundServer) {
    if (!pulseaudio_reachable()) GTEST_SKIP() << "needs a PulseAudio server (tests/rigs/desktop.sh)";
    TempDir dir;
    const fs::path recording = dir.path() / "rec.raw";
    KillOnExit recorder{dir.path() / "parec.pid"};
    ASSERT_TRUE(shell(
        "parec -d @DEFAULT_MONITOR@ --raw --format=s16le --rate=44100 --channels=2 --latency-msec=20 > " +
        quoted(recording.string()) + " 2>/dev/null & echo $! > " + quoted(recorder.pid_file.string())));
    ASSERT_TRUE(wait_until(recording_stream_open));

    std::error_code ec;
    EXPECT_TRUE(vyrel::platform::play_alert_sound(ec)) << ec.message();
    EXPECT_FALSE(ec);
    // dialog-information.oga peaks at 0.21 of full scale; silence records as 0.
    wait_until([&] { return maximum_amplitude(recording) > 0.1; });
    EXPECT_GT(maximum_amplitude(recording), 0.1);
}

TEST(DesktopDeathTest, AlertSoundWithoutSoundServerIsASilentNoOp) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PULSE_SERVER", "unix:/nonexistent/vyrel-test-pulse", 1);
            setenv("CANBERRA_DRIVER", "pulse", 1);  // no fallback to a sound card of the machine
            // Twice: the second call starts over with a fresh connection attempt.
            std::error_code first_ec;
            std::error_code second_ec;
            const bool first = vyrel::platform::play_alert_sound(first_ec);
            const bool second = vyrel::platform::play_alert_sound(second_ec);
            // libcanberra's code, or std::errc::timed_out when the try outlasted the wait.
            std::cerr << "played: " << first << second << " failures: " << !!first_ec << !!second_ec
                      << std::endl;
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "played: 00 failures: 11");
}

// ---------------------------------------------------------------------------------------------

TEST(Desktop, OpenFolderStartsTheDesktopHandlerWithTheFolder) {
    TempDir dir;
    const fs::path record = fake_launcher(dir.path(), "xdg-open");
    ScopedEnv path("PATH", with_bin_first(dir.path()));
    const fs::path folder = dir.path() / "Kayıtlar ve Belgeler";
    fs::create_directories(folder);
    fs::create_directories(dir.path() / "-rf");

    const auto saved_cwd = fs::current_path();
    fs::current_path(dir.path());
    struct Case {
        fs::path given;
        std::string expected_argument;
    };
    // Relative folders arrive absolute, so none can be taken for an option.
    for (const auto& [given, expected] : std::vector<Case>{{folder, folder.string()},
                                                           {"Kayıtlar ve Belgeler", folder.string()},
                                                           {"-rf", (dir.path() / "-rf").string()}}) {
        SCOPED_TRACE(given.string());
        fs::remove(record);
        Failure failure;
        EXPECT_TRUE(vyrel::platform::open_folder(given, failure.ec, failure.detail)) << failure.text();
        ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
        EXPECT_EQ(read_file(record), expected + "\n");
    }
    fs::current_path(saved_cwd);
    // The handler has finished by now; nothing of it may be left as a zombie of ours.
    EXPECT_TRUE(wait_until([] { return zombie_children() == 0; }));
}

TEST(Desktop, OpenFolderWithoutHandlerReportsFailure) {
    TempDir dir;
    fs::create_directories(dir.path() / "bin");
    ScopedEnv path("PATH", (dir.path() / "bin").string());
    Failure missing_handler;
    EXPECT_FALSE(vyrel::platform::open_folder(dir.path(), missing_handler.ec, missing_handler.detail));
    EXPECT_EQ(missing_handler.ec, vyrel::platform::LaunchError::not_started);
    // GLib's own words name the program.
    EXPECT_NE(missing_handler.detail.find("xdg-open"), std::string::npos) << missing_handler.detail;
    Failure no_folder;
    EXPECT_FALSE(vyrel::platform::open_folder("", no_folder.ec, no_folder.detail));
    EXPECT_EQ(no_folder.ec, vyrel::platform::LaunchError::no_folder);
    EXPECT_EQ(no_folder.text(), "no folder given");
}

// GIO reads the desktop's application database once per process, so each case is a fresh child.
void run_folder_fallback(const fs::path& dir, const fs::path& folder, const fs::path& data_home) {
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "empty").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir / "empty").c_str(), 1);
    // No session bus either, so no file manager service can answer.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vyrel-test-bus", 1);
    Failure failure;
    const bool opened = vyrel::platform::open_folder_fallback(folder, failure.ec, failure.detail);
    std::cerr << "opened: " << opened << " error: [" << failure.detail << "]" << std::endl;
    std::_Exit(0);
}

TEST(DesktopDeathTest, FolderFallbackUsesTheDefaultFolderApplication) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SharedTempDir dir("VYREL_TEST_FALLBACK_DIR");
    const fs::path record = fake_launcher(dir.path(), "file-manager");
    const fs::path folder = dir.path() / "Vyrel Klasörü";
    fs::create_directories(folder);
    fs::create_directories(dir.path() / "data/applications");
    fs::create_directories(dir.path() / "config");
    fs::create_directories(dir.path() / "empty");
    write_file(dir.path() / "data/applications/test-file-manager.desktop",
               "[Desktop Entry]\nType=Application\nName=Test file manager\nExec=" +
                   (dir.path() / "bin/file-manager").string() + " %f\nMimeType=inode/directory;\n");
    write_file(dir.path() / "config/mimeapps.list",
               "[Default Applications]\ninode/directory=test-file-manager.desktop\n");

    EXPECT_EXIT(run_folder_fallback(dir.path(), folder, dir.path() / "data"), testing::ExitedWithCode(0),
                "opened: 1 error: \\[\\]");
    ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
    EXPECT_EQ(read_file(record), folder.string() + "\n");
}

TEST(DesktopDeathTest, FolderFallbackWithoutAnyFileManagerReportsFailure) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SharedTempDir dir("VYREL_TEST_FALLBACK_DIR");
    fs::create_directories(dir.path() / "empty");
    fs::create_directories(dir.path() / "config");
    EXPECT_EXIT(run_folder_fallback(dir.path(), dir.path(), dir.path() / "empty"), testing::ExitedWithCode(0),
                "opened: 0 error: \\[.+; .+\\]");
}

// A stand-in file manager on the session bus: answers ShowFolders and writes down the folders.
constexpr const char* FAKE_FILE_MANAGER = R"(
import os, sys
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
record, ready = sys.argv[1], sys.argv[2]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.FileManager1", bus, do_not_queue=True)
class FileManager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.FileManager1", in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        with open(record + ".part", "w") as out:
            out.write("".join(str(u) + "\n" for u in uris))
        os.rename(record + ".part", record)
manager = FileManager(bus, "/org/freedesktop/FileManager1")
open(ready, "w").close()
GLib.MainLoop().run()
)";

TEST(DesktopDeathTest, FolderFallbackAsksTheFileManagerServiceWhenNoApplicationIsKnown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr ||
        !shell("/usr/bin/python3 -c 'import dbus, gi' >/dev/null 2>&1")) {
        GTEST_SKIP() << "needs a session bus and Python's dbus and gi modules (tests/rigs/desktop.sh)";
    }
    SharedTempDir dir("VYREL_TEST_FILE_MANAGER_DIR");
    // Only the parent looks: in the child our own stand-in owns the name by now.
    if (dir.in_parent() && shell("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                                 "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.FileManager1 "
                                 "2>/dev/null | grep -q 'boolean true'")) {
        GTEST_SKIP() << "a real file manager serves this session bus";
    }
    const fs::path folder = dir.path() / "Gelen Kutusu";
    const fs::path record = dir.path() / "shown";
    KillOnExit service{dir.path() / "service.pid"};
    if (dir.in_parent()) {
        fs::create_directories(folder);
        fs::create_directories(dir.path() / "empty");
        write_file(dir.path() / "file_manager.py", FAKE_FILE_MANAGER);
        ASSERT_TRUE(shell("/usr/bin/python3 " + quoted((dir.path() / "file_manager.py").string()) + " " +
                          quoted(record.string()) + " " + quoted((dir.path() / "ready").string()) +
                          " >/dev/null 2>&1 & echo $! > " + quoted(service.pid_file.string())));
        ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "ready"); }));
    } else {
        service.pid_file.clear();  // the parent's to end
    }

    EXPECT_EXIT(
        {
            for (const char* variable :
                 {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) {
                setenv(variable, (dir.path() / "empty").c_str(), 1);
            }
            Failure failure;
            const bool opened = vyrel::platform::open_folder_fallback(folder, failure.ec, failure.detail);
            std::cerr << "opened: " << opened << std::endl;
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "opened: 1");
    ASSERT_TRUE(wait_until([&] { return fs::exists(record); }));
    EXPECT_EQ(read_file(record), "file://" + dir.path().string() + "/Gelen%20Kutusu\n");
}

TEST(Desktop, OpenUrlHandsOnlyWebAddressesToTheBrowser) {
    TempDir dir;
    const fs::path log = logging_launcher(dir.path(), "xdg-open");
    ScopedEnv path("PATH", with_bin_first(dir.path()));
    for (const std::string url :
         {"file:///etc/passwd", "--help", "127.0.0.1:5252", "javascript:alert(1)", ""}) {
        Failure failure;
        EXPECT_FALSE(vyrel::platform::open_url(url, failure.ec, failure.detail)) << url;
        EXPECT_EQ(failure.ec, vyrel::platform::LaunchError::not_a_web_address) << url;
    }

    // A refused address that had started the browser anyway would have started it before these,
    // and its line would stand in the log beside theirs.
    std::string expected;
    for (const std::string url :
         {"http://127.0.0.1:5252", "https://example.trycloudflare.com/path?x=1&y=%20"}) {
        SCOPED_TRACE(url);
        Failure failure;
        EXPECT_TRUE(vyrel::platform::open_url(url, failure.ec, failure.detail)) << failure.text();
        expected += url + "\n";
        ASSERT_TRUE(wait_until([&] { return fs::exists(log) && read_file(log).size() >= expected.size(); }));
        EXPECT_EQ(read_file(log), expected) << "a refused address reached the browser";
    }
}
