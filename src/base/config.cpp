#include "base/config.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "text/utf8.hpp"
#include "text/utf8_path.hpp"
#include "text/whole_number.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* LOG_TAG = "Config";
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is what a user needs.
// A parse error quotes the bytes it read, which may be the very bytes that were not UTF-8.
std::string describe(const std::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return replace_invalid_utf8(text);
}

// Describes the last failed C library or stream call.
std::string last_error(std::string_view what, const fs::path& path, int saved_errno) {
    std::string text{what};
    text.append(" ").append(utf8_from_path(path));
    if (saved_errno != 0) text.append(": ").append(std::generic_category().message(saved_errno));
    return text;
}

// A short, always-valid rendering of a stored value for a console line.
std::string shown(const ordered_json& value) {
    constexpr std::size_t LIMIT = 60;
    std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    if (text.size() <= LIMIT) return text;
    // Cut between characters, not inside one (a UTF-8 continuation byte is 10xxxxxx).
    std::size_t cut = LIMIT;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

// Copying and writing a value recurse once per level, so a file nested a hundred thousand levels deep
// (a few hundred kilobytes) would overflow the stack at start. No setting needs more than a few levels.
constexpr int MAX_NESTING = 64;

bool refuse_deep_nesting(int depth, ordered_json::parse_event_t event, ordered_json&) {
    if ((event == ordered_json::parse_event_t::object_start ||
         event == ordered_json::parse_event_t::array_start) &&
        depth >= MAX_NESTING) {
        throw std::runtime_error("values are nested more than " + std::to_string(MAX_NESTING) +
                                 " levels deep");
    }
    return true;
}

bool usable_save_dir(const ordered_json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

std::string default_device_name(const ConfigEnvironment& env) {
    if (env.computer_name && !env.computer_name->empty()) return *env.computer_name;
    if (!env.host_name.empty()) return env.host_name;
    return std::string(FALLBACK_DEVICE_NAME);
}

}  // namespace

bool setting_is_true(const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::boolean:
            return value.get<bool>();
        case ordered_json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case ordered_json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case ordered_json::value_t::number_float:
            return value.get<double>() != 0.0;
        case ordered_json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case ordered_json::value_t::array:
        case ordered_json::value_t::object:
            return !value.empty();
        case ordered_json::value_t::binary:
            return !value.get_binary().empty();
        case ordered_json::value_t::null:
        case ordered_json::value_t::discarded:
            return false;
    }
    return false;
}

std::optional<int> port_from_setting(const ordered_json& value) {
    long long number = 0;
    if (value.is_number_unsigned()) {
        const auto unsigned_number = value.get<std::uint64_t>();
        if (unsigned_number > 65535) return std::nullopt;
        number = static_cast<long long>(unsigned_number);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double cut = std::trunc(value.get<double>());
        if (!(cut >= 1.0 && cut <= 65535.0)) return std::nullopt;  // also rejects NaN
        number = static_cast<long long>(cut);
    } else if (value.is_string()) {
        const auto parsed = parse_whole_number(value.get_ref<const std::string&>());
        if (!parsed) return std::nullopt;
        number = *parsed;
    } else {
        return std::nullopt;
    }
    if (number < 1 || number > 65535) return std::nullopt;
    return static_cast<int>(number);
}

ConfigEnvironment system_config_environment(fs::path app_dir) {
    ConfigEnvironment env;
    env.app_dir = std::move(app_dir);
    env.home_dir = platform::home_dir();
    env.computer_name = platform::environment_variable("COMPUTERNAME");
    env.host_name = platform::host_name();
    return env;
}

Config::Config(const ConfigEnvironment& env) : config_file_(env.app_dir / CONFIG_FILE_NAME) {
    // The order here is the order of the keys in memory and in every written file.
    defaults_ = ordered_json::object();
    defaults_["host"] = DEFAULT_HOST;
    defaults_["port"] = DEFAULT_PORT;
    defaults_["save_dir"] = utf8_from_path((env.home_dir / "Downloads" / "Vyrel").make_preferred());
    defaults_["play_sound"] = true;
    defaults_["notifications_enabled"] = true;
    defaults_["auto_open_folder"] = false;
    defaults_["remote_tunnel_enabled"] = false;
    defaults_["device_name"] = default_device_name(env);
    settings_ = defaults_;
    load();
}

void Config::load() {
    try {
        std::error_code ec;
        const auto status = fs::status(config_file_, ec);
        if (ec && status.type() != fs::file_type::not_found) {
            throw std::runtime_error("cannot look at " + utf8_from_path(config_file_) + ": " + ec.message());
        }
        if (fs::exists(status)) {
            // Anything but a plain file (a folder, a pipe) would hang or read as nothing.
            if (!fs::is_regular_file(status)) {
                throw std::runtime_error(utf8_from_path(config_file_) + " is not a regular file");
            }
            std::ifstream in(config_file_, std::ios::binary);
            if (!in) throw std::runtime_error(last_error("cannot open", config_file_, errno));
            std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (in.bad()) throw std::runtime_error(last_error("cannot read", config_file_, errno));
            // The parser would skip a byte-order mark silently; the file is meant to be plain UTF-8.
            if (std::string_view(text).starts_with(UTF8_BOM)) {
                throw std::runtime_error("the file starts with a UTF-8 byte-order mark");
            }
            const ordered_json file = ordered_json::parse(text, refuse_deep_nesting);
            if (!file.is_object()) throw std::runtime_error("the top level is not a JSON object");
            // Known keys keep their place, others follow in the file's order.
            for (auto it = file.begin(); it != file.end(); ++it) settings_[it.key()] = it.value();
        }
    } catch (const std::exception& error) {
        log_line(LOG_TAG, "Error loading settings: " + describe(error));
    }
    report_unusable_values();
    std::error_code ignored;  // logged; every later use of the folder tries again
    create_folder(path_from_utf8(save_dir()), ignored);
}

void Config::save() {
    try {
        const std::string text = settings_.dump(2);
        // Written beside the file and renamed over it: a failure halfway leaves the old settings.
        fs::path temporary = config_file_;
        temporary += ".tmp";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error(last_error("cannot create", temporary, errno));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            const int saved_errno = errno;
            std::error_code ignored;
            platform::remove_file(temporary, ignored);
            throw std::runtime_error(last_error("cannot write", temporary, saved_errno));
        }
        if (std::error_code ec; !platform::rename_file(temporary, config_file_, ec)) {
            std::error_code ignored;
            platform::remove_file(temporary, ignored);
            throw std::runtime_error("cannot replace " + utf8_from_path(config_file_) + ": " + ec.message());
        }
    } catch (const std::exception& error) {
        log_line(LOG_TAG, "Error saving settings: " + describe(error));
    }
}

void Config::report_unusable_values() const {
    if (const auto& host = settings_["host"]; !host.is_string()) {
        log_line(LOG_TAG,
                 "Ignoring host " + shown(host) + ": not a text; using " + std::string(DEFAULT_HOST));
    }
    if (const auto& port = settings_["port"]; !port_from_setting(port)) {
        log_line(LOG_TAG, "Ignoring port " + shown(port) + ": not a whole number from 1 to 65535; using " +
                              std::to_string(DEFAULT_PORT));
    }
    if (const auto& save_dir = settings_["save_dir"]; !usable_save_dir(save_dir)) {
        log_line(LOG_TAG, "Ignoring save_dir " + shown(save_dir) + ": not a folder name; using " +
                              defaults_["save_dir"].get<std::string>());
    }
    if (const auto& device_name = settings_["device_name"]; !device_name.is_string()) {
        log_line(LOG_TAG, "Ignoring device_name " + shown(device_name) + ": not a text; using " +
                              defaults_["device_name"].get<std::string>());
    }
}

bool Config::create_folder(const fs::path& folder, std::error_code& ec) const {
    if (!platform::create_folders(folder, ec)) {
        log_line(LOG_TAG, "Could not create save folder " + replace_invalid_utf8(utf8_from_path(folder)) +
                              ": " + ec.message());
        return false;
    }
    return true;
}

std::string Config::host() const {
    const auto& value = settings_["host"];
    return value.is_string() ? value.get<std::string>() : std::string(DEFAULT_HOST);
}

int Config::port() const { return port_from_setting(settings_["port"]).value_or(DEFAULT_PORT); }

std::string Config::save_dir() const {
    const auto& value = settings_["save_dir"];
    return usable_save_dir(value) ? value.get<std::string>() : defaults_["save_dir"].get<std::string>();
}

void Config::set_save_dir(const std::string& value) {
    settings_["save_dir"] = value;
    if (std::error_code ec; create_folder(path_from_utf8(save_dir()), ec)) save();
}

fs::path Config::save_dir_path() const {
    fs::path folder = path_from_utf8(save_dir());
    if (std::error_code ec; !create_folder(folder, ec)) {
        throw std::system_error(
            ec, "cannot create the save folder " + replace_invalid_utf8(utf8_from_path(folder)));
    }
    return folder;
}

bool Config::play_sound() const { return setting_is_true(settings_["play_sound"]); }

void Config::set_play_sound(ordered_json value) {
    settings_["play_sound"] = std::move(value);
    save();
}

bool Config::notifications_enabled() const { return setting_is_true(settings_["notifications_enabled"]); }

void Config::set_notifications_enabled(ordered_json value) {
    settings_["notifications_enabled"] = std::move(value);
    save();
}

std::string Config::device_name() const {
    const auto& value = settings_["device_name"];
    return value.is_string() ? value.get<std::string>() : defaults_["device_name"].get<std::string>();
}

void Config::set_device_name(const std::string& value) {
    settings_["device_name"] = value;
    save();
}

bool Config::remote_tunnel_enabled() const { return setting_is_true(settings_["remote_tunnel_enabled"]); }

void Config::set_remote_tunnel_enabled(ordered_json value) {
    settings_["remote_tunnel_enabled"] = std::move(value);
    save();
}

void Config::set_port_for_this_run(int port) { settings_["port"] = port; }

}  // namespace vyrel
