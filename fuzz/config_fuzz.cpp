// Fuzzes the settings loader: the input is the whole content of vyrel_settings.json in a private app
// folder, and a Config is built over it as the program builds its own at start.
//
// Checked on every input:
//   - loading never throws, and every console line it prints is well-formed UTF-8;
//   - the accessors answer usable values (a port from 1 to 65535, a non-empty save folder, ...);
//   - the mapping holds the eight known keys first, in their order;
//   - the save folder exists afterwards, or a line said why it could not be made;
//   - save() then a fresh load gives back the same mapping, and loading is repeatable.
//
// The save folder is created wherever the file says, so inputs naming an absolute folder or one with a
// ".." step are skipped: everything stays inside the private folder, which is the working directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.hpp"
#include "text/utf8_path.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_lines;
fs::path g_root, g_app, g_home, g_cwd;

// Relative save folders land in g_cwd while one input runs; libFuzzer's own paths are relative to the
// folder it was started in, so that is restored afterwards.
struct WorkingDirectory {
    fs::path previous = fs::current_path();
    WorkingDirectory() { fs::current_path(g_cwd); }
    ~WorkingDirectory() { fs::current_path(previous); }
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "settings invariant broken: %s\n", what);
    for (const auto& line : g_lines) std::fprintf(stderr, "  line: %s\n", line.c_str());
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        const std::size_t len = b0 < 0x80         ? 1
                                : (b0 >> 5) == 6  ? 2
                                : (b0 >> 4) == 14 ? 3
                                : (b0 >> 3) == 30 ? 4
                                                  : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b >> 6) != 2) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const char32_t min = len == 1 ? 0 : len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// True when the file would make the loader create a folder outside the private folder.
bool leaves_private_folder(std::string_view text) {
    const auto file = nlohmann::ordered_json::parse(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) return false;
    const auto found = file.find("save_dir");
    if (found == file.end() || !found->is_string()) return false;
    const fs::path folder(found->get<std::string>());
    if (folder.is_absolute() || folder.has_root_name() || folder.has_root_directory()) return true;
    for (const auto& step : folder) {
        if (step == "..") return true;
    }
    return false;
}

vyrel::ConfigEnvironment environment() {
    vyrel::ConfigEnvironment env;
    env.app_dir = g_app;
    env.home_dir = g_home;
    env.host_name = "fuzz-host";
    return env;
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void clear_folder(const fs::path& folder) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry.path(), ignored);
}

bool reported(std::string_view prefix) {
    for (const auto& line : g_lines) {
        if (std::string_view(line).starts_with(prefix)) return true;
    }
    return false;
}

void check_accessors(const vyrel::Config& config) {
    (void)config.host();
    const int port = config.port();
    check(port >= 1 && port <= 65535, "port out of range");
    check(!config.save_dir().empty(), "empty save folder");
    (void)config.device_name();
    (void)config.play_sound();
    (void)config.notifications_enabled();
    (void)config.remote_tunnel_enabled();
    const auto& settings = config.settings();
    check(settings.is_object(), "mapping is not an object");
    auto it = settings.begin();
    for (auto known = config.default_settings().begin(); known != config.default_settings().end();
         ++known, ++it) {
        check(it != settings.end() && it.key() == known.key(), "known keys out of place");
    }
}

}  // namespace

// The loader's console lines, kept for the checks instead of being printed.
namespace vyrel {
void log_line(std::string_view tag, std::string_view text) {
    g_lines.push_back("[" + std::string(tag) + "] " + std::string(text));
}
}  // namespace vyrel

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::random_device random;
    g_root = fs::absolute(fs::temp_directory_path()) / ("vyrel-config-fuzz-" + std::to_string(random()));
    g_app = g_root / "app";
    g_home = g_root / "home";
    g_cwd = g_root / "cwd";
    for (const auto& folder : {g_app, g_home, g_cwd}) fs::create_directories(folder);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_root, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (leaves_private_folder(text)) return 0;
    const WorkingDirectory in_private_folder;
    g_lines.clear();
    clear_folder(g_cwd);
    clear_folder(g_home);
    clear_folder(g_app);
    const fs::path file = g_app / vyrel::CONFIG_FILE_NAME;
    write_file(file, text);

    vyrel::Config config{environment()};
    for (const auto& line : g_lines) check(valid_utf8(line), "console line is not UTF-8");
    check_accessors(config);
    std::error_code ec;
    check(fs::is_directory(vyrel::path_from_utf8(config.save_dir()), ec) ||
              reported("[Config] Could not create save folder"),
          "save folder missing without a line");
    check(read_file(file) == text, "loading changed the file");

    // Loading the same file again gives the same mapping.
    const auto first_lines = g_lines;
    g_lines.clear();
    vyrel::Config again{environment()};
    check(again.settings() == config.settings(), "a second load differs");
    check(g_lines == first_lines, "a second load reports differently");

    // What save() writes loads back as the same mapping.
    g_lines.clear();
    config.save();
    if (reported("[Config] Error saving settings")) return 0;
    check(read_file(file) == config.settings().dump(2), "the file is not the mapping's text");
    vyrel::Config reloaded{environment()};
    check(!reported("[Config] Error loading settings"), "a saved file does not load");
    check(reloaded.settings() == config.settings(), "save then load changes the mapping");
    return 0;
}
