#pragma once
// Shared pieces of the unit tests: a private temporary folder and running a real peer program.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vyrel::test {

// A fresh, empty folder removed with everything in it when the test is done.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vyrel-test") {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

// Runs a shell command line and returns what it printed on standard output.
inline std::string run_command(const std::string& command) {
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    return output;
}

}  // namespace vyrel::test
