// The platform layer's promises that hold on every system, run against the real system: Linux here,
// Windows under Wine in the cross-build (make test-windows).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/code_signature.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/folder_watch.hpp"
#include "platform/https.hpp"
#include "platform/instance.hpp"
#include "platform/sha256.hpp"
#include "platform/system.hpp"
#include "test_support.hpp"
#include "text/utf8_path.hpp"

namespace fs = std::filesystem;
using namespace vyrel;

namespace {

// A name that needs more than the ANSI code page: Turkish letters and an emoji (a surrogate pair
// in UTF-16).
const std::string AWKWARD_NAME = "Kay\xC4\xB1t \xC4\x9F\xC3\xBC\xC5\x9F \xF0\x9F\x98\x80.txt";

std::vector<std::string> all_lines(platform::ChildProcess& child) {
    std::vector<std::string> lines;
    std::error_code ec;
    while (auto line = child.read_line(ec)) lines.push_back(*line);
    EXPECT_FALSE(ec) << ec.message();
    return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
    for (const auto& line : lines)
        if (line == wanted) return true;
    return false;
}

// The arguments this process got after its name, as the program itself would read them.
std::vector<std::string> own_arguments() {
#ifdef _WIN32
    return platform::command_line_arguments(0, nullptr);
#else
    const auto argv = testing::internal::GetArgvs();
    return std::vector<std::string>(argv.begin() + 1, argv.end());
#endif
}

std::string hex(const std::array<std::uint8_t, 32>& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (auto byte : digest) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0f]);
    }
    return text;
}

}  // namespace

// ---- helpers run as child processes ----------------------------------------------------------------

TEST(PlatformChildHelper, DISABLED_WritesBothStreams) {
    std::fputs("to standard output\n", stdout);
    std::fflush(stdout);
    std::fputs("to standard error\n", stderr);
    std::fflush(stderr);
    std::fputs("no line end at the end", stdout);
    std::fflush(stdout);
    std::_Exit(7);
}

TEST(PlatformChildHelper, DISABLED_Sleeps) {
    std::puts("sleeping");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(0);
}

TEST(PlatformChildHelper, DISABLED_EchoesArguments) {
    for (const auto& argument : own_arguments()) std::printf("arg[%s]\n", argument.c_str());
    std::fflush(stdout);
    std::_Exit(0);
}

// Claims the instance name given as the last argument, serves a note and says "show" for each
// request to show the window, until it is killed.
TEST(PlatformChildHelper, DISABLED_HoldsInstance) {
    std::error_code ec;
    const auto claim = platform::InstanceClaim::claim(own_arguments().back(), ec);
    if (!claim) {
        std::printf("no claim: %s\n", ec.message().c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }
    claim->serve(
        "held by the helper",
        [] {
            std::puts("show");
            std::fflush(stdout);
        },
        ec);
    std::puts(ec ? "not serving" : "serving");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::_Exit(0);
}

// Another program tidying a folder: removes the file its last argument names.
TEST(PlatformChildHelper, DISABLED_RemovesFile) {
    std::error_code ec;
    const bool removed = fs::remove(path_from_utf8(own_arguments().back()), ec);
    std::_Exit(removed ? 0 : 1);
}

// Another program tidying a folder: moves the file its last-but-one argument names to its last.
TEST(PlatformChildHelper, DISABLED_MovesFile) {
    const auto arguments = own_arguments();
    std::error_code ec;
    fs::rename(path_from_utf8(arguments.end()[-2]), path_from_utf8(arguments.end()[-1]), ec);
    std::_Exit(ec ? 1 : 0);
}

// ---- files ----------------------------------------------------------------------------------------

TEST(PlatformFiles, CreatesOnlyNewFilesUnderAnyName) {
    test::TempDir dir;
    const fs::path file = dir / path_from_utf8(AWKWARD_NAME);
    std::error_code ec;
    platform::File created = platform::create_new_file(file, ec);
    ASSERT_TRUE(created) << ec.message();
    EXPECT_FALSE(ec);
    const std::string content = "first\r\n\x00\xff";
    EXPECT_TRUE(created.write(content, ec)) << ec.message();
    EXPECT_TRUE(created.close(ec)) << ec.message();

    platform::File again = platform::create_new_file(file, ec);
    EXPECT_FALSE(again);
    EXPECT_EQ(ec, std::errc::file_exists);
    // Written byte for byte (no line-end translation) and left alone by the refused second create.
    EXPECT_EQ(test::read_file(file), content);
    // The name on disk is the one asked for.
    EXPECT_EQ(utf8_from_path(fs::directory_iterator(dir.path())->path().filename()), AWKWARD_NAME);

    // Read back from a chosen offset; a read past the end is a failure, not a short count.
    platform::File reading = platform::open_file_for_reading(file, ec);
    ASSERT_TRUE(reading) << ec.message();
    std::string tail(3, '?');
    EXPECT_TRUE(reading.seek(content.size() - 3, ec)) << ec.message();
    EXPECT_TRUE(reading.read(tail, ec)) << ec.message();
    EXPECT_EQ(tail, content.substr(content.size() - 3));
    EXPECT_FALSE(reading.read(tail, ec));
    EXPECT_TRUE(ec);
}

TEST(PlatformFiles, MissingFolderIsAnErrorNotACrash) {
    test::TempDir dir;
    std::error_code ec;
    EXPECT_FALSE(platform::create_new_file(dir / "no-such-folder" / "x.txt", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(platform::open_file_for_reading(dir / "missing.txt", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

// ---- facts about the system -----------------------------------------------------------------------

TEST(PlatformSystem, ExecutableHomeAndHostName) {
    EXPECT_TRUE(fs::is_regular_file(test::unit_test_binary())) << utf8_from_path(test::unit_test_binary());
    EXPECT_TRUE(platform::executable_dir().is_absolute());
    const fs::path home = platform::home_dir();
    EXPECT_TRUE(fs::is_directory(home)) << utf8_from_path(home);
    EXPECT_FALSE(platform::host_name().empty());
    EXPECT_FALSE(platform::environment_variable("VYREL_SURELY_NOT_SET_ANYWHERE").has_value());
    EXPECT_TRUE(platform::environment_variable("PATH").has_value());
}

TEST(PlatformSystem, FindsProgramsOnlyInNamedFolders) {
    test::TempDir dir;
#ifdef _WIN32
    const std::string file_name = "tool.exe";
    const char separator = ';';
#else
    const std::string file_name = "tool";
    const char separator = ':';
#endif
    const fs::path folder = dir / path_from_utf8("b\xC3\xBC\xC3\xA7\xC3\xBC");  // "büçü"
    fs::create_directories(folder);
    test::write_file(folder / file_name, "#!/bin/sh\n");
    std::error_code ec;
    ASSERT_TRUE(platform::make_executable(folder / file_name, ec)) << ec.message();

    const std::string list = std::string(1, separator) + utf8_from_path(dir / "empty") + separator +
                             separator + utf8_from_path(folder);
    const auto found = platform::find_on_path("tool", list);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(folder / file_name));
    EXPECT_FALSE(platform::find_on_path("other", list).has_value());
    EXPECT_FALSE(platform::find_on_path("tool", std::string(1, separator)).has_value());
    // A name with a folder in it is never looked up.
    EXPECT_FALSE(platform::find_on_path("x/tool", list).has_value());
}

TEST(PlatformSystem, OwnUnsignedProgramHasNoSignature) {
    // The test binary is not signed: that is "no signature", not a failed check.
    std::error_code ec;
    EXPECT_EQ(platform::check_code_signature(test::unit_test_binary(), "Cloudflare, Inc.", ec),
              platform::CodeSignature::none);
    EXPECT_FALSE(ec) << ec.message();
}

// ---- folder watch ---------------------------------------------------------------------------------

TEST(PlatformFolderWatch, TellsOfEntriesThatAnotherProcessRemovesOrMovesAway) {
    test::TempDir dir;
    const fs::path folder = dir / "save";
    fs::create_directories(folder / "inner");
    for (const char* name : {"a.txt", "b.txt", "inner/c.txt"}) test::write_file(folder / name, "x");
    platform::FolderWatch watch;
    std::error_code ec;
    ASSERT_TRUE(watch.start(folder, ec)) << ec.message();
    EXPECT_TRUE(watch.watching());

    // Arrivals, and what happens inside a subfolder, are not departures.
    test::write_file(folder / "new.txt", "x");
    fs::remove(folder / "inner" / "c.txt");
    EXPECT_FALSE(watch.take_departures());

    EXPECT_EQ(test::run_helper("RemovesFile", {utf8_from_path(folder / "a.txt")}), 0);
    EXPECT_TRUE(watch.take_departures());
    EXPECT_FALSE(watch.take_departures());                        // told once
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a quiet spell, as between two uploads
    EXPECT_EQ(
        test::run_helper("MovesFile", {utf8_from_path(folder / "b.txt"), utf8_from_path(dir / "b.txt")}), 0);
    EXPECT_TRUE(watch.take_departures());
    fs::remove(folder / "inner");  // a folder is an entry too
#ifdef _WIN32
    // Wine tells of a folder's removal a moment late (platform/folder_watch.hpp).
    EXPECT_TRUE(test::wait_until([&] { return watch.take_departures(); }));
#else
    EXPECT_TRUE(watch.take_departures());
#endif
    EXPECT_TRUE(watch.watching());
}

TEST(PlatformFolderWatch, StopsWhenTheFolderItselfIsRemovedAndLetsGoOfIt) {
    test::TempDir dir;
    const fs::path folder = dir / "save";
    fs::create_directories(folder);
    platform::FolderWatch watch;
    std::error_code ec;
    ASSERT_TRUE(watch.start(folder, ec)) << ec.message();
    fs::remove(folder);
    if (std::error_code looked; fs::exists(folder, looked)) {
        GTEST_SKIP() << "this system keeps a removed folder while it is open (Wine)";
    }
    EXPECT_TRUE(watch.take_departures());
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.take_departures());  // a stopped watch knows nothing
    // A new folder can be made at its path and watched.
    EXPECT_TRUE(fs::create_directory(folder, ec)) << ec.message();
    EXPECT_TRUE(watch.start(folder, ec)) << ec.message();
    EXPECT_FALSE(watch.take_departures());
}

TEST(PlatformFolderWatch, WhatIsNoFolderCannotBeWatched) {
    test::TempDir dir;
    test::write_file(dir / "file.txt", "x");
    platform::FolderWatch watch;
    std::error_code ec;
    EXPECT_FALSE(watch.start(dir / "missing", ec));
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << ec.message();
    EXPECT_FALSE(watch.start(dir / "file.txt", ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.take_departures());
}

// ---- child processes ------------------------------------------------------------------------------

TEST(PlatformProcess, BothStreamsComeThroughOnePipe) {
    auto child = test::spawn_helper("WritesBothStreams");
    const auto lines = all_lines(*child);
    EXPECT_TRUE(contains(lines, "to standard output"));
    // On Windows the C runtime writes "\r\n"; the line comes back without either.
    EXPECT_TRUE(contains(lines, "to standard error"));
    EXPECT_EQ(lines.back(), "no line end at the end");
    EXPECT_EQ(child->wait_for_exit(), 7);
    EXPECT_EQ(child->wait_for_exit(), 7);  // the same code again
    EXPECT_GT(child->pid(), 0);
}

TEST(PlatformProcess, ArgumentsArriveExactly) {
    const std::vector<std::string> arguments{"two words",
                                             "",
                                             "quote\"inside",
                                             "trailing\\",
                                             "back\\\\\"slash",
                                             "\xC3\xBCn\xC4\xB1"
                                             "code \xF0\x9F\x98\x80",
                                             "--x=1",
                                             "tab\there"};
    auto child = test::spawn_helper("EchoesArguments", arguments);
    const auto lines = all_lines(*child);
    EXPECT_EQ(child->wait_for_exit(), 0);
    for (const auto& argument : arguments) EXPECT_TRUE(contains(lines, "arg[" + argument + "]")) << argument;
}

TEST(PlatformProcess, KillEndsTheChildAndItsOutput) {
    auto child = test::spawn_helper("Sleeps");
    std::optional<std::string> line;
    std::error_code ec;
    do {
        line = child->read_line(ec);
    } while (line && *line != "sleeping");
    ASSERT_TRUE(line.has_value()) << ec.message();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(child->kill());
    while (child->read_line(ec)) {
    }
    EXPECT_FALSE(ec) << ec.message();  // a killed child's output ends; it does not fail
    EXPECT_EQ(child->wait_for_exit(), 128 + 9);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(child->terminate());  // already collected: nothing to do, and no failure
}

TEST(PlatformProcess, ProgramThatDoesNotExist) {
    test::TempDir dir;
    std::error_code ec;
    EXPECT_EQ(platform::ChildProcess::spawn({utf8_from_path(dir / "missing-program")}, ec), nullptr);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << ec.message();
    EXPECT_EQ(platform::ChildProcess::spawn({}, ec), nullptr);
    EXPECT_EQ(ec, std::errc::invalid_argument) << ec.message();
}

// ---- one instance per folder ----------------------------------------------------------------------

namespace {

// Reads the child's output up to the line `wanted`; false when the output ends first.
bool reads_line(platform::ChildProcess& child, const std::string& wanted) {
    std::error_code ec;
    while (auto line = child.read_line(ec))
        if (*line == wanted) return true;
    return false;
}

std::string fresh_instance_name() {
    return platform::instance_name_from_key(
        "platform test " + std::to_string(std::random_device()()) + " " +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

}  // namespace

TEST(PlatformInstance, NameIsOnePerFolderAndFitsEverySystem) {
    test::TempDir dir;
    const std::string name = platform::instance_name(dir / "Vyrel");
    EXPECT_EQ(platform::instance_name(dir / "Vyrel"), name);
    EXPECT_NE(platform::instance_name(dir / "Vyrel 2"), name);
    EXPECT_NE(platform::instance_name(dir.path()), name);
    EXPECT_EQ(name.size(), 6u + 32u);
    EXPECT_TRUE(name.starts_with("vyrel-")) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos) << name;
}

// Another process holds the name: its note, its window request, and the name free again once it is
// killed without a word.
TEST(PlatformInstance, HolderInAnotherProcessServesItsNoteAndTakesShowRequests) {
    const std::string name = fresh_instance_name();
    std::error_code ec;
    EXPECT_EQ(platform::RunningInstance::find(name, std::chrono::seconds(1), ec), nullptr);
    EXPECT_EQ(ec, std::errc::no_such_process) << ec.message();

    auto holder = test::spawn_helper("HoldsInstance", {name});
    ASSERT_TRUE(reads_line(*holder, "serving"));
    EXPECT_EQ(platform::InstanceClaim::claim(name, ec), nullptr);
    EXPECT_EQ(ec, std::errc::device_or_resource_busy) << ec.message();

    // A start that only reads the note asks for nothing.
    ASSERT_NE(platform::RunningInstance::find(name, std::chrono::seconds(5), ec), nullptr) << ec.message();
    const auto running = platform::RunningInstance::find(name, std::chrono::seconds(5), ec);
    ASSERT_NE(running, nullptr) << ec.message();
    EXPECT_EQ(running->note(), "held by the helper");
    EXPECT_TRUE(running->ask_to_show(ec)) << ec.message();
    EXPECT_TRUE(reads_line(*holder, "show"));

    EXPECT_TRUE(holder->kill());
    EXPECT_FALSE(reads_line(*holder, "show")) << "the start that only read the note made the window show too";
    holder->wait_for_exit();
    const auto claim = platform::InstanceClaim::claim(name, ec);
    EXPECT_NE(claim, nullptr) << ec.message();
}

// This process holds the name: nothing to read before it serves, nothing once it withdraws, and the
// name free once the claim is gone.
TEST(PlatformInstance, HolderIsFoundOnlyWhileItServes) {
    const std::string name = fresh_instance_name();
    std::error_code ec;
    auto claim = platform::InstanceClaim::claim(name, ec);
    ASSERT_NE(claim, nullptr) << ec.message();
    EXPECT_EQ(platform::RunningInstance::find(name, std::chrono::milliseconds(300), ec), nullptr);
    EXPECT_EQ(ec, std::errc::timed_out) << ec.message();

    EXPECT_FALSE(claim->serve("two\nlines", {}, ec));
    EXPECT_EQ(ec, std::errc::invalid_argument);
    ASSERT_TRUE(claim->serve("{\"mode\":\"headless\"}", {}, ec)) << ec.message();
    const auto running = platform::RunningInstance::find(name, std::chrono::seconds(5), ec);
    ASSERT_NE(running, nullptr) << ec.message();
    EXPECT_EQ(running->note(), "{\"mode\":\"headless\"}");

    claim->withdraw();
    EXPECT_EQ(platform::RunningInstance::find(name, std::chrono::seconds(5), ec), nullptr);
    EXPECT_EQ(ec, std::errc::no_such_process) << ec.message();
    // Still held until the claim is gone. Asked from another thread: a Windows mutex lets the
    // thread that owns it take it again.
    std::thread([&] { EXPECT_EQ(platform::InstanceClaim::claim(name, ec), nullptr); }).join();
    EXPECT_EQ(ec, std::errc::device_or_resource_busy) << ec.message();
    claim.reset();
    EXPECT_NE(platform::InstanceClaim::claim(name, ec), nullptr) << ec.message();
}

// ---- the rest -------------------------------------------------------------------------------------

TEST(PlatformHash, Sha256OfKnownTexts) {
    const auto digest_of = [](std::string_view text, int times) {
        platform::Sha256 hash;
        for (int i = 0; i < times; ++i)
            hash.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return hex(hash.finish());
    };
    EXPECT_EQ(digest_of("", 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_of("abc", 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million "a" in pieces: the digest does not depend on how the bytes were handed over.
    EXPECT_EQ(digest_of(std::string(1000, 'a'), 1000),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(PlatformHttps, RefusesAnythingButHttps) {
    platform::HttpsGetOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    bool written = false;
    const auto write = [&](const char*, std::size_t) { return written = true; };
    // Port 9 (discard) has no listener here: a plain failure, quickly.
    for (const std::string url : {"http://127.0.0.1:9/", "ftp://127.0.0.1/x", "https://127.0.0.1:9/"}) {
        SCOPED_TRACE(url);
        std::error_code ec;
        std::string detail;
        EXPECT_FALSE(platform::https_get(url, options, write, ec, detail));
        EXPECT_TRUE(ec);
        EXPECT_FALSE(ec.message().empty());
    }
    EXPECT_FALSE(written);
}

TEST(PlatformDesktop, AlertSoundReturns) {
    // Whether a sound server takes it depends on the machine; the call must come back either way.
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    const bool played = platform::play_alert_sound(ec);
    EXPECT_EQ(played, !ec);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
#ifdef _WIN32
    EXPECT_TRUE(played) << ec.message();  // MessageBeep only queues the sound
#else
    (void)played;
#endif
}

TEST(PlatformDesktop, OpeningRefusesWhatIsNoFolderOrWebAddress) {
    std::error_code ec;
    std::string detail;
    EXPECT_FALSE(platform::open_folder({}, ec, detail));
    EXPECT_EQ(ec, platform::LaunchError::no_folder);
    EXPECT_FALSE(platform::open_folder_fallback({}, ec, detail));
    EXPECT_EQ(ec, platform::LaunchError::no_folder);
    EXPECT_EQ(ec.message(), "no folder given");
    for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "calc.exe"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(platform::open_url(url, ec, detail));
        EXPECT_EQ(ec, platform::LaunchError::not_a_web_address);
        EXPECT_EQ(ec.message(), "not a web address");
    }
}
