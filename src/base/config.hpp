#pragma once
// The settings store: eight settings over built-in defaults, backed by vyrel_settings.json in the app
// directory.
//
// The mapping keeps every value with the JSON kind it had in the file; conversion happens only in the
// read accessors. Values the accessors cannot use are reported once, as a "[Config] ..." line, when
// the file is loaded, and the accessor then answers with the default:
//   - port: a number (cut toward zero) or a text holding a decimal whole number with optional sign and
//     blanks; anything else, or a result outside 1-65535, reads as DEFAULT_PORT.
//   - save_dir: must be a non-empty text; otherwise the default save folder is used (an empty text
//     would otherwise mean "whatever the working directory happens to be").
//   - host, device_name: must be text; otherwise their defaults are used.
// The stored value itself is left as it was, so a later save writes back what the user had.
//
// A save folder that cannot be created is reported as one console line naming the folder; nothing
// is thrown and the program goes on. The file is written to a temporary file beside it and renamed
// over it, so a failure halfway leaves the previous settings intact.
//
// All text is UTF-8, paths included.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vyrel {

inline constexpr std::string_view DEFAULT_HOST = "0.0.0.0";
inline constexpr int DEFAULT_PORT = 5252;
inline constexpr std::string_view CONFIG_FILE_NAME = "vyrel_settings.json";
// The device name when neither COMPUTERNAME nor a host name is known.
inline constexpr std::string_view FALLBACK_DEVICE_NAME = "Windows PC";

// Where the store looks: the composition root passes the real values, tests temporary ones.
struct ConfigEnvironment {
    std::filesystem::path app_dir;             // where vyrel_settings.json lives
    std::filesystem::path home_dir;            // default save folder: home_dir/Downloads/Vyrel
    std::optional<std::string> computer_name;  // COMPUTERNAME, when set
    std::string host_name;                     // used when COMPUTERNAME is unset or empty
};

// The environment of this process (home folder, COMPUTERNAME, host name) for the given app directory.
ConfigEnvironment system_config_environment(std::filesystem::path app_dir);

class Config {
  public:
    // Defaults, then load(). Never throws for a bad file or an uncreatable folder.
    explicit Config(const ConfigEnvironment& env);

    // Lays the file over the mapping, reports unusable values, creates the save folder.
    void load();
    // Writes the whole mapping; failures are logged and the in-memory values stay.
    void save();

    std::string host() const;
    int port() const;

    std::string save_dir() const;
    // Stores the value and creates the folder; saves only when the folder could be created, so a
    // mistyped folder does not become the setting for later runs.
    void set_save_dir(const std::string& value);
    // The save folder as a path; creates it (with parents) on every call, since it may have been
    // deleted while we run. A folder that cannot be created is logged and thrown as
    // std::system_error: nobody may go on as if it were there.
    std::filesystem::path save_dir_path() const;

    bool play_sound() const;
    void set_play_sound(nlohmann::ordered_json value);
    bool notifications_enabled() const;
    void set_notifications_enabled(nlohmann::ordered_json value);
    std::string device_name() const;
    void set_device_name(const std::string& value);
    bool remote_tunnel_enabled() const;
    void set_remote_tunnel_enabled(nlohmann::ordered_json value);

    // The command line's --port: changes the mapping in memory only; a later save writes it too.
    void set_port_for_this_run(int port);

    const nlohmann::ordered_json& settings() const { return settings_; }
    const std::filesystem::path& config_file() const { return config_file_; }
    // The defaults this store was built with, in key order.
    const nlohmann::ordered_json& default_settings() const { return defaults_; }

  private:
    void report_unusable_values() const;
    // False, with `ec` set, after logging the failure.
    bool create_folder(const std::filesystem::path& folder, std::error_code& ec) const;

    std::filesystem::path config_file_;
    nlohmann::ordered_json defaults_;
    nlohmann::ordered_json settings_;
};

// The truth rule of the on/off settings: false, null, 0, "", [] and {} are off; everything else is on.
bool setting_is_true(const nlohmann::ordered_json& value);

// The port conversion: the whole number a value stands for, when it is one within 1-65535.
std::optional<int> port_from_setting(const nlohmann::ordered_json& value);

}  // namespace vyrel
