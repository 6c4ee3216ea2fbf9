#include "app/cli.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using vyrel::CommandLineOptions;
using vyrel::Config;
using vyrel::ConfigEnvironment;
using vyrel::parse_command_line;

namespace {

const std::string USAGE = "usage: vyrel [-h] [--port PORT] [--save-dir SAVE_DIR] [--headless] [--no-tray]\n";

std::string help_for(int port) {
    return USAGE +
           "\n"
           "Vyrel - iPhone to Windows Seamless File Transfer\n"
           "\n"
           "options:\n"
           "  -h, --help           show this help message and exit\n"
           "  --port PORT          Server port (default: " +
           std::to_string(port) +
           ")\n"
           "  --save-dir SAVE_DIR  Directory to save received files\n"
           "  --headless           Run without Desktop GUI window\n"
           "  --no-tray            Disable Windows System Tray icon\n";
}

TEST(CommandLineParse, AcceptedForms) {
    struct Case {
        std::vector<std::string> arguments;
        int port;
        std::string save_dir;
        bool headless;
        bool no_tray;
    };
    const std::vector<Case> cases = {
        {{}, 0, "", false, false},
        {{"--port", "6000"}, 6000, "", false, false},
        {{"--port=6000"}, 6000, "", false, false},
        {{"--p", "6000"}, 6000, "", false, false},
        {{"--po=7"}, 7, "", false, false},
        {{"--port", " +6000 "}, 6000, "", false, false},
        {{"--port", "0"}, 0, "", false, false},
        {{"--port", "1", "--port", "65535"}, 65535, "", false, false},
        {{"--save-dir", "/tmp/x y"}, 0, "/tmp/x y", false, false},
        {{"--sa", "D:\\Gelen"}, 0, "D:\\Gelen", false, false},
        {{"--save=/x"}, 0, "/x", false, false},
        {{"--save-dir", ""}, 0, "", false, false},
        {{"--save-dir", "-"}, 0, "-", false, false},
        {{"--save-dir=-dashed"}, 0, "-dashed", false, false},
        {{"--save-dir", "-with blank"}, 0, "-with blank", false, false},
        {{"--head"}, 0, "", true, false},
        {{"--headless", "--no-tray"}, 0, "", true, true},
        {{"--n", "--hea", "--s", "out", "--port", "6001"}, 6001, "out", true, true},
    };
    for (const auto& c : cases) {
        const auto outcome = parse_command_line(c.arguments, 5252);
        ASSERT_TRUE(outcome.options.has_value()) << outcome.standard_error;
        EXPECT_EQ(outcome.options->port, c.port);
        EXPECT_EQ(outcome.options->save_dir, c.save_dir);
        EXPECT_EQ(outcome.options->headless, c.headless);
        EXPECT_EQ(outcome.options->no_tray, c.no_tray);
        EXPECT_EQ(outcome.standard_output, "");
        EXPECT_EQ(outcome.standard_error, "");
    }
}

TEST(CommandLineParse, HelpShowsTheGivenDefaultPortAndEndsWithZero) {
    const std::vector<std::vector<std::string>> forms = {
        {"-h"}, {"--help"}, {"--hel"}, {"--bogus", "-h"}, {"--headless", "--help", "--port", "x"}};
    for (const auto& arguments : forms) {
        const auto outcome = parse_command_line(arguments, 6000);
        EXPECT_FALSE(outcome.options.has_value());
        EXPECT_EQ(outcome.exit_code, 0);
        EXPECT_EQ(outcome.standard_output, help_for(6000)) << arguments.front();
        EXPECT_EQ(outcome.standard_error, "");
    }
    EXPECT_EQ(vyrel::command_line_help(5252), help_for(5252));
}

TEST(CommandLineParse, ErrorsPrintUsageAndEndWithTwo) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unrecognized arguments: --bogus"},
        {{"foo", "--bogus", "x"}, "unrecognized arguments: foo --bogus x"},
        {{"-x"}, "unrecognized arguments: -x"},
        {{"--", "--port"}, "unrecognized arguments: -- --port"},
        {{"--h"}, "ambiguous option: --h could match --help, --headless"},
        {{"-h", "--he=1"}, "ambiguous option: --he=1 could match --help, --headless"},
        {{"--port"}, "argument --port: expected one argument"},
        {{"--port", "--headless"}, "argument --port: expected one argument"},
        {{"--save-dir", "-dashed"}, "argument --save-dir: expected one argument"},
        {{"--port", "abc"}, "argument --port: invalid int value: 'abc'"},
        {{"--port", "12abc"}, "argument --port: invalid int value: '12abc'"},
        {{"--port=6000.5"}, "argument --port: invalid int value: '6000.5'"},
        {{"--port="}, "argument --port: invalid int value: ''"},
        {{"--port", "it's"}, "argument --port: invalid int value: \"it's\""},
        {{"--port", "-5"}, "argument --port: invalid port: '-5' (expected 1-65535)"},
        {{"--port", "65536"}, "argument --port: invalid port: '65536' (expected 1-65535)"},
        {{"--port", "99999999999999999999999"},
         "argument --port: invalid port: '99999999999999999999999' (expected 1-65535)"},
        {{"--port", "x", "-h"}, "argument --port: invalid int value: 'x'"},
        {{"--headless=1"}, "argument --headless: ignored explicit argument '1'"},
        {{"-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
    };
    for (const auto& c : cases) {
        const auto outcome = parse_command_line(c.arguments, 5252);
        EXPECT_FALSE(outcome.options.has_value()) << c.message;
        EXPECT_EQ(outcome.exit_code, 2);
        EXPECT_EQ(outcome.standard_output, "");
        EXPECT_EQ(outcome.standard_error, USAGE + "vyrel: error: " + c.message + "\n");
    }
}

TEST(CommandLineParse, ProgramNameAppearsInUsageAndError) {
    const auto outcome = parse_command_line({"--nope"}, 5252, "vyrel.exe");
    EXPECT_EQ(outcome.standard_error,
              "usage: vyrel.exe [-h] [--port PORT] [--save-dir SAVE_DIR] [--headless] [--no-tray]\n"
              "vyrel.exe: error: unrecognized arguments: --nope\n");
}

TEST(CommandLineParse, MessagesGoToTheirStreams) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    vyrel::write_command_line_messages(parse_command_line({"--help"}, 5252));
    vyrel::write_command_line_messages(parse_command_line({"--port", "x"}, 5252));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              USAGE + "vyrel: error: argument --port: invalid int value: 'x'\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), help_for(5252));
}

class CommandLineApply : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "app");
        fs::create_directories(root_ / "home");
    }
    ConfigEnvironment env() const { return {root_ / "app", root_ / "home", std::string("PC"), "host"}; }
    fs::path settings_file() const { return root_ / "app" / "vyrel_settings.json"; }
    std::string settings_text() const { return vyrel::test::read_file(settings_file()); }
    void write_settings(const std::string& text) const { vyrel::test::write_file(settings_file(), text); }
    // Parses with the store's port as the default, as the start sequence does, and applies.
    void run(Config& config, const std::vector<std::string>& arguments) const {
        const auto outcome = parse_command_line(arguments, config.port());
        ASSERT_TRUE(outcome.options.has_value()) << outcome.standard_error;
        vyrel::apply_command_line(*outcome.options, config);
    }

    vyrel::test::TempDir root_{"vyrel-cli-test"};
};

TEST_F(CommandLineApply, PortAloneLastsForThisRunOnly) {
    Config config(env());
    run(config, {"--port", "6000"});
    EXPECT_EQ(config.port(), 6000);
    EXPECT_FALSE(fs::exists(settings_file()));

    write_settings(R"({"port": 5300})");
    Config with_file(env());
    run(with_file, {"--port=6000"});
    EXPECT_EQ(with_file.port(), 6000);
    EXPECT_EQ(settings_text(), R"({"port": 5300})");
}

TEST_F(CommandLineApply, PortZeroKeepsTheStoredPort) {
    write_settings(R"({"port": "5300"})");
    Config config(env());
    run(config, {"--port", "0"});
    EXPECT_EQ(config.port(), 5300);
    EXPECT_EQ(config.settings()["port"], "5300");
}

TEST_F(CommandLineApply, SaveDirIsCreatedSavedAndUsedByTheNextRun) {
    Config config(env());
    const fs::path target = root_ / "gelenler";
    testing::internal::CaptureStdout();
    run(config, {"--save-dir", target.string()});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(ordered_json::parse(settings_text())["save_dir"], target.string());
    // The default folder came first, when the store was created.
    EXPECT_TRUE(fs::is_directory(root_ / "home" / "Downloads" / "Vyrel"));

    Config next_run(env());
    run(next_run, {});
    EXPECT_EQ(next_run.save_dir_path(), target);
}

TEST_F(CommandLineApply, EmptySaveDirIsIgnored) {
    Config config(env());
    run(config, {"--save-dir="});
    EXPECT_EQ(config.save_dir(), (root_ / "home" / "Downloads" / "Vyrel").string());
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(CommandLineApply, PortAndSaveDirAreBothWritten) {
    Config config(env());
    const fs::path target = root_ / "out";
    run(config, {"--sa", target.string(), "--p", "6000"});
    EXPECT_EQ(config.port(), 6000);
    EXPECT_EQ(config.save_dir(), target.string());
    const auto written = ordered_json::parse(settings_text());
    EXPECT_EQ(written["port"], 6000);
    EXPECT_EQ(written["save_dir"], target.string());
}

}  // namespace
