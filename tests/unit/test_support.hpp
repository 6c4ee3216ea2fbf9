#pragma once
// Shared pieces of the unit tests: a private temporary folder, running a real peer program, and this
// test binary as a child process.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/system.hpp"
#include "text/utf8_path.hpp"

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

// Replaces the file's content with exactly these bytes.
inline void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    write_file(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The whole content of a file; empty when it cannot be read (a folder, a vanished /proc entry).
// Inserting the buffer, unlike reading through iterators, turns a read error into a failed stream.
inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How many entries (files, folders, links) a folder holds directly.
inline std::size_t entry_count(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

// Runs a shell command line and returns what it printed on standard output.
inline std::string run_command(const std::string& command) {
    std::string output;
#ifdef _WIN32
    std::FILE* pipe = _popen(command.c_str(), "r");
#else
    std::FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) return output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
#ifdef _WIN32
    _pclose(pipe);
#else
    pclose(pipe);
#endif
    return output;
}

// Asks until `done` says yes, for at most `limit`; whether it did.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

#ifdef _WIN32
inline constexpr const char* UNIT_TEST_BINARY = "vyrel_unit_tests.exe";
#else
inline constexpr const char* UNIT_TEST_BINARY = "vyrel_unit_tests";
#endif

inline std::filesystem::path unit_test_binary() { return platform::executable_dir() / UNIT_TEST_BINARY; }

// This test binary started again as a child, running only the helper test
// PlatformChildHelper.DISABLED_{name} (platform_test.cpp; the helpers are disabled, so an ordinary run
// skips them), with `extra` arguments after its own.
inline std::shared_ptr<platform::ChildProcess> spawn_helper(const std::string& name,
                                                            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{utf8_from_path(unit_test_binary()),
                                       "--gtest_filter=PlatformChildHelper.DISABLED_" + name,
                                       "--gtest_also_run_disabled_tests"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::error_code ec;
    auto child = platform::ChildProcess::spawn(arguments, ec);
    if (!child) throw std::runtime_error("cannot start the helper " + name + ": " + ec.message());
    return child;
}

// Runs the helper (spawn_helper) to its end, its output read and dropped; its exit code.
inline int run_helper(const std::string& name, const std::vector<std::string>& extra = {}) {
    const auto child = spawn_helper(name, extra);
    std::error_code ec;
    while (child->read_line(ec)) {
    }
    return child->wait_for_exit();
}

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value.c_str());
    }
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace vyrel::test
