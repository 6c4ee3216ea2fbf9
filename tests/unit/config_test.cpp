#include "base/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using vyrel::Config;
using vyrel::ConfigEnvironment;

namespace {

using vyrel::test::read_file;
using vyrel::test::write_file;

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class ConfigTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "app");
        fs::create_directories(root_ / "home");
        previous_cwd_ = fs::current_path();
    }

    void TearDown() override { fs::current_path(previous_cwd_); }

    ConfigEnvironment env() const {
        return ConfigEnvironment{root_ / "app", root_ / "home", std::string("TESTPC"), "testhost"};
    }
    fs::path settings_file() const { return root_ / "app" / "vyrel_settings.json"; }
    fs::path default_save_dir() const { return root_ / "home" / "Downloads" / "Vyrel"; }

    ordered_json expected_defaults() const {
        ordered_json defaults = ordered_json::object();
        defaults["host"] = "0.0.0.0";
        defaults["port"] = 5252;
        defaults["save_dir"] = default_save_dir().string();
        defaults["play_sound"] = true;
        defaults["notifications_enabled"] = true;
        defaults["auto_open_folder"] = false;
        defaults["remote_tunnel_enabled"] = false;
        defaults["device_name"] = "TESTPC";
        return defaults;
    }

    // Builds a store over a settings file with the given content; returns what it printed.
    std::string load_from(const std::string& file_content, std::optional<Config>& config) {
        write_file(settings_file(), file_content);
        testing::internal::CaptureStdout();
        config.emplace(env());
        return testing::internal::GetCapturedStdout();
    }

    vyrel::test::TempDir root_{"vyrel-config-test"};
    fs::path previous_cwd_;
};

TEST_F(ConfigTest, WithoutFileDefaultsHoldAndNothingIsWritten) {
    testing::internal::CaptureStdout();
    Config config(env());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_EQ(config.settings(), expected_defaults());
    EXPECT_EQ(config.settings().dump(), expected_defaults().dump());  // same order too
    EXPECT_EQ(config.host(), "0.0.0.0");
    EXPECT_EQ(config.port(), 5252);
    EXPECT_EQ(config.save_dir(), default_save_dir().string());
    EXPECT_TRUE(config.play_sound());
    EXPECT_TRUE(config.notifications_enabled());
    EXPECT_FALSE(config.remote_tunnel_enabled());
    EXPECT_EQ(config.device_name(), "TESTPC");
    EXPECT_TRUE(fs::is_directory(default_save_dir()));
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(config.config_file(), settings_file());

    config.set_port_for_this_run(6000);
    EXPECT_EQ(config.port(), 6000);
    EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(ConfigTest, DefaultDeviceNameFallsBackToHostNameThenFixedText) {
    struct Case {
        std::optional<std::string> computer_name;
        std::string host_name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"DESK-1", "box", "DESK-1"},
        {std::nullopt, "box", "box"},
        {std::string(), "box", "box"},
        {std::nullopt, "", "Windows PC"},
    };
    for (const auto& c : cases) {
        Config config(ConfigEnvironment{root_ / "app", root_ / "home", c.computer_name, c.host_name});
        EXPECT_EQ(config.device_name(), c.expected) << c.host_name;
        EXPECT_EQ(config.settings()["device_name"], c.expected);
    }
}

TEST_F(ConfigTest, PortOnlyFileChangesOnlyThePort) {
    std::optional<Config> config;
    EXPECT_EQ(load_from(R"({"port": 6000})", config), "");
    EXPECT_EQ(config->port(), 6000);
    ordered_json expected = expected_defaults();
    expected["port"] = 6000;
    EXPECT_EQ(config->settings().dump(), expected.dump());
    EXPECT_EQ(read_file(settings_file()), R"({"port": 6000})");  // loading never writes
}

TEST_F(ConfigTest, ForeignMembersAreKeptInFileOrderAndWrittenAfterTheKeys) {
    std::optional<Config> config;
    const std::string file =
        R"({"zeta": {"b": [1, 2], "e": []}, "port": 6000, "alpha": {}, "host": "127.0.0.1"})";
    EXPECT_EQ(load_from(file, config), "");
    config->set_device_name("Masaüstü");

    const std::string expected =
        "{\n"
        "  \"host\": \"127.0.0.1\",\n"
        "  \"port\": 6000,\n"
        "  \"save_dir\": " +
        ordered_json(default_save_dir().string()).dump() +  // a Windows path's backslashes doubled
        ",\n"
        "  \"play_sound\": true,\n"
        "  \"notifications_enabled\": true,\n"
        "  \"auto_open_folder\": false,\n"
        "  \"remote_tunnel_enabled\": false,\n"
        "  \"device_name\": \"Masaüstü\",\n"
        "  \"zeta\": {\n"
        "    \"b\": [\n"
        "      1,\n"
        "      2\n"
        "    ],\n"
        "    \"e\": []\n"
        "  },\n"
        "  \"alpha\": {}\n"
        "}";
    EXPECT_EQ(read_file(settings_file()), expected);
    EXPECT_FALSE(fs::exists(settings_file().string() + ".tmp"));

    // The written file reads back to the same mapping.
    Config again(env());
    EXPECT_EQ(again.settings().dump(), config->settings().dump());
}

TEST_F(ConfigTest, WrittenFileKeepsNonAsciiAndDoublesBackslashes) {
    fs::current_path(root_.path());  // the Windows-style path below is a relative folder name here
    testing::internal::CaptureStdout();
    Config config(env());
    config.set_save_dir(R"(C:\Users\Çağrı\İndirilenler)");
    config.set_play_sound(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const std::string expected =
        "{\n"
        "  \"host\": \"0.0.0.0\",\n"
        "  \"port\": 5252,\n"
        "  \"save_dir\": \"C:\\\\Users\\\\Çağrı\\\\İndirilenler\",\n"
        "  \"play_sound\": false,\n"
        "  \"notifications_enabled\": true,\n"
        "  \"auto_open_folder\": false,\n"
        "  \"remote_tunnel_enabled\": false,\n"
        "  \"device_name\": \"TESTPC\"\n"
        "}";
    EXPECT_EQ(read_file(settings_file()), expected);
    EXPECT_TRUE(fs::is_directory(root_ / fs::path(u8"C:\\Users\\Çağrı\\İndirilenler")));
}

TEST_F(ConfigTest, UnreadableFilesPrintTheLoadErrorAndKeepDefaults) {
    const std::vector<std::string> files = {
        "",
        "{bad",
        "[1, 2]",
        "\"text\"",
        R"({"port": 6000} trailing)",
        "\xEF\xBB\xBF{\"port\": 6000}",          // byte-order mark
        "{\"device_name\": \"bad \xFF byte\"}",  // not UTF-8
    };
    for (const auto& file : files) {
        fs::remove_all(default_save_dir());
        std::optional<Config> config;
        const std::string output = load_from(file, config);
        EXPECT_TRUE(output.starts_with("[Config] Error loading settings: ")) << file << " -> " << output;
        EXPECT_EQ(line_count(output), 1u) << output;
        EXPECT_EQ(output.find('\xFF'), std::string::npos) << "the console line stays UTF-8";
        EXPECT_EQ(config->settings().dump(), expected_defaults().dump()) << file;
        EXPECT_TRUE(fs::is_directory(default_save_dir())) << file;
        EXPECT_EQ(read_file(settings_file()), file);
    }
}

TEST_F(ConfigTest, DeeplyNestedFileIsALoadErrorNotACrash) {
    const auto nested = [](int levels) {
        // The top-level object is the first level.
        return R"({"extra": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    std::optional<Config> config;
    EXPECT_EQ(load_from(nested(64), config), "");
    EXPECT_TRUE(config->settings().contains("extra"));
    for (const int levels : {65, 200000}) {
        const std::string output = load_from(nested(levels), config);
        EXPECT_EQ(output, "[Config] Error loading settings: values are nested more than 64 levels deep\n")
            << levels;
        EXPECT_EQ(config->settings().dump(), expected_defaults().dump());
    }
}

TEST_F(ConfigTest, SettingsPathThatIsAFolderIsALoadError) {
    fs::create_directory(settings_file());
    testing::internal::CaptureStdout();
    Config config(env());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(output.starts_with("[Config] Error loading settings: ")) << output;
    EXPECT_EQ(config.port(), 5252);
}

TEST_F(ConfigTest, PortConversion) {
    struct Case {
        std::string stored;  // JSON text
        int expected;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"6000", 6000, false},
        {"\"6000\"", 6000, false},
        {"6000.7", 6000, false},
        {"\" +6000\\t\"", 6000, false},
        {"1", 1, false},
        {"65535", 65535, false},
        {"65535.9", 65535, false},
        {"0", 5252, true},
        {"-6000", 5252, true},
        {"65536", 5252, true},
        {"1e10", 5252, true},
        {"0.5", 5252, true},
        {"\"12abc\"", 5252, true},
        {"\"6000.5\"", 5252, true},
        {"\"\"", 5252, true},
        {"\"-80\"", 5252, true},
        {"\"99999999999999999999\"", 5252, true},
        {"true", 5252, true},
        {"null", 5252, true},
        {"[6000]", 5252, true},
        {"18446744073709551615", 5252, true},
    };
    for (const auto& c : cases) {
        std::optional<Config> config;
        const std::string output = load_from(R"({"port": )" + c.stored + "}", config);
        EXPECT_EQ(config->port(), c.expected) << c.stored;
        if (c.warns) {
            EXPECT_EQ(output, "[Config] Ignoring port " + ordered_json::parse(c.stored).dump() +
                                  ": not a whole number from 1 to 65535; using 5252\n");
        } else {
            EXPECT_EQ(output, "") << c.stored;
        }
        // The stored value keeps its kind.
        EXPECT_EQ(config->settings()["port"], ordered_json::parse(c.stored)) << c.stored;
    }
}

TEST_F(ConfigTest, TruthRuleOfTheSwitches) {
    struct Case {
        std::string stored;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"true", true},
        {"false", false},
        {"null", false},
        {"0", false},
        {"0.0", false},
        {"-0.0", false},
        {"1", true},
        {"-1", true},
        {"0.1", true},
        {"\"\"", false},
        {"\"false\"", true},
        {"\"hayır\"", true},
        {"\"0\"", true},
        {"[]", false},
        {"{}", false},
        {"[0]", true},
        {"{\"a\": false}", true},
    };
    for (const char* key : {"play_sound", "notifications_enabled", "remote_tunnel_enabled"}) {
        for (const auto& c : cases) {
            std::optional<Config> config;
            EXPECT_EQ(load_from("{\"" + std::string(key) + "\": " + c.stored + "}", config), "");
            const bool value = std::string_view(key) == "play_sound" ? config->play_sound()
                               : std::string_view(key) == "notifications_enabled"
                                   ? config->notifications_enabled()
                                   : config->remote_tunnel_enabled();
            EXPECT_EQ(value, c.expected) << key << " = " << c.stored;
        }
    }
}

TEST_F(ConfigTest, SwitchSettersStoreTheValueUnchangedAndSave) {
    Config config(env());
    config.set_play_sound("false");
    config.set_notifications_enabled(0);
    config.set_remote_tunnel_enabled(ordered_json::array({1}));
    EXPECT_TRUE(config.play_sound());
    EXPECT_FALSE(config.notifications_enabled());
    EXPECT_TRUE(config.remote_tunnel_enabled());
    const auto written = ordered_json::parse(read_file(settings_file()));
    EXPECT_EQ(written["play_sound"], "false");
    EXPECT_EQ(written["notifications_enabled"], 0);
    EXPECT_EQ(written["remote_tunnel_enabled"], ordered_json::array({1}));
}

TEST_F(ConfigTest, UnusableTextSettingsFallBackToDefaults) {
    struct Case {
        std::string file;
        std::string line;
    };
    const std::string fallback_dir = default_save_dir().string();
    const std::vector<Case> cases = {
        {R"({"host": 1})", "[Config] Ignoring host 1: not a text; using 0.0.0.0\n"},
        {R"({"save_dir": 42})",
         "[Config] Ignoring save_dir 42: not a folder name; using " + fallback_dir + "\n"},
        {R"({"save_dir": ""})",
         "[Config] Ignoring save_dir \"\": not a folder name; using " + fallback_dir + "\n"},
        {R"({"device_name": null})", "[Config] Ignoring device_name null: not a text; using TESTPC\n"},
        // Shortened between characters: the 60th byte falls inside "ğ".
        {R"({"host": [")" + std::string(57, 'x') + R"(ğğ"]})",
         "[Config] Ignoring host [\"" + std::string(57, 'x') + "...: not a text; using 0.0.0.0\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(default_save_dir());
        std::optional<Config> config;
        EXPECT_EQ(load_from(c.file, config), c.line);
        EXPECT_EQ(config->host(), "0.0.0.0");
        EXPECT_EQ(config->save_dir(), fallback_dir);
        EXPECT_EQ(config->device_name(), "TESTPC");
        EXPECT_TRUE(fs::is_directory(default_save_dir())) << c.file;
        // What the user wrote stays in the mapping.
        const auto file = ordered_json::parse(c.file);
        EXPECT_EQ(config->settings()[file.begin().key()], file.begin().value());
    }
}

TEST_F(ConfigTest, RelativeSaveDirIsUnderTheWorkingDirectory) {
    fs::create_directories(root_ / "cwd");
    fs::current_path(root_ / "cwd");
    std::optional<Config> config;
    EXPECT_EQ(load_from(R"({"save_dir": "gelen/dosyalar"})", config), "");
    EXPECT_TRUE(fs::is_directory(root_ / "cwd" / "gelen" / "dosyalar"));
    EXPECT_EQ(config->save_dir_path(), fs::path("gelen/dosyalar"));
    EXPECT_FALSE(fs::exists(default_save_dir()));
}

TEST_F(ConfigTest, SaveDirPathRecreatesADeletedFolder) {
    Config config(env());
    fs::remove_all(default_save_dir());
    EXPECT_EQ(config.save_dir_path(), default_save_dir());
    EXPECT_TRUE(fs::is_directory(default_save_dir()));
}

TEST_F(ConfigTest, SaveDirSetterCreatesTheFolderAndSaves) {
    Config config(env());
    const fs::path target = root_ / "yeni klasör" / "alt";
    testing::internal::CaptureStdout();
    config.set_save_dir(target.string());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(config.save_dir(), target.string());
    EXPECT_EQ(ordered_json::parse(read_file(settings_file()))["save_dir"], target.string());
}

TEST_F(ConfigTest, UncreatableSaveFolderIsReportedAtLoadAndThrownToItsUsers) {
    write_file(root_ / "blocker", "a file, not a folder");
    const fs::path inside_file = root_ / "blocker" / "sub";
    std::optional<Config> config;
    const std::string output = load_from(ordered_json{{"save_dir", inside_file.string()}}.dump(), config);
    EXPECT_TRUE(output.starts_with("[Config] Could not create save folder " + inside_file.string() + ": "))
        << output;
    EXPECT_EQ(line_count(output), 1u);

    // Whoever asks for the folder later hears of it: the line again, and the failure.
    testing::internal::CaptureStdout();
    try {
        (void)config->save_dir_path();
        ADD_FAILURE() << "a folder that cannot be made was handed out";
    } catch (const std::system_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot create the save folder " + inside_file.string(), 0), 0u)
            << e.what();
    }
    EXPECT_EQ(line_count(testing::internal::GetCapturedStdout()), 1u);

    // The setter keeps the value for this run but does not make it the stored setting.
    const std::string before = read_file(settings_file());
    const fs::path other = root_ / "blocker" / "other";
    testing::internal::CaptureStdout();
    config->set_save_dir(other.string());
    EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("[Config] Could not create save folder " +
                                                                   other.string() + ": "));
    EXPECT_EQ(config->save_dir(), other.string());
    EXPECT_EQ(read_file(settings_file()), before);
}

TEST_F(ConfigTest, UnwritableAppDirPrintsSaveErrorAndKeepsTheValue) {
    // A folder below a plain file cannot be written, whoever runs the test.
    write_file(root_ / "blocker", "x");
    ConfigEnvironment environment = env();
    environment.app_dir = root_ / "blocker" / "app";
    testing::internal::CaptureStdout();
    Config config(environment);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    const fs::path target = root_ / "kayit";
    testing::internal::CaptureStdout();
    config.set_save_dir(target.string());
    config.set_device_name("Yeni Ad");
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(line_count(output), 2u) << output;
    EXPECT_TRUE(output.starts_with("[Config] Error saving settings: ")) << output;
    EXPECT_NE(output.find("\n[Config] Error saving settings: "), std::string::npos) << output;
    EXPECT_EQ(config.save_dir(), target.string());
    EXPECT_EQ(config.device_name(), "Yeni Ad");
    EXPECT_TRUE(fs::is_directory(target));
}

TEST_F(ConfigTest, FailedSaveLeavesThePreviousFileWhole) {
    const std::string previous = R"({"port": 6000, "mine": "keep"})";
    std::optional<Config> config;
    load_from(previous, config);
    // Something in the way of the temporary file makes the write fail before the file is touched.
    fs::create_directories(settings_file().string() + ".tmp/occupied");
    testing::internal::CaptureStdout();
    config->set_device_name("X");
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(output.starts_with("[Config] Error saving settings: ")) << output;
    EXPECT_EQ(read_file(settings_file()), previous);
    EXPECT_EQ(config->device_name(), "X");
}

}  // namespace
