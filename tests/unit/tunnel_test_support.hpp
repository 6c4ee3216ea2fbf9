#pragma once
// Shared by the tunnel and download tests: the fake cloudflared, and a local HTTPS server with a
// throw-away certificate authority (temporary folders and waiting come from test_support.hpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "test_support.hpp"

namespace vyrel::test {

namespace fs = std::filesystem;

inline fs::path fixtures_dir() { return fs::path(VYREL_TEST_DATA_DIR).parent_path() / "fixtures"; }

// Whether a process id is still taken (a process that has not been collected counts).
inline bool process_exists(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// A copy of tests/fixtures/fake_cloudflared at `path`, behaving as `mode` says.
class FakeCloudflared {
  public:
    struct Run {
        int pid = 0;
        std::vector<std::string> argv;
    };

    FakeCloudflared(fs::path path, const std::string& mode) : path_(std::move(path)) {
        fs::create_directories(path_.parent_path());
        fs::copy_file(fixtures_dir() / "fake_cloudflared", path_, fs::copy_options::overwrite_existing);
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);
        write_file(path_.string() + ".mode", mode);
    }

    const fs::path& path() const { return path_; }

    std::vector<Run> runs() const { return runs_of(path_); }

    static std::vector<Run> runs_of(const fs::path& program) {
        std::vector<Run> runs;
        std::istringstream lines(read_file(program.string() + ".runs"));
        for (std::string line; std::getline(lines, line);) {
            const auto json = nlohmann::json::parse(line);
            runs.push_back({json.at("pid").get<int>(), json.at("argv").get<std::vector<std::string>>()});
        }
        return runs;
    }

    bool marker(const std::string& name) const { return fs::exists(path_.string() + "." + name); }

  private:
    fs::path path_;
};

// Runs a program to its end; its output, and fails the test when it does not exit with 0.
inline std::string run_program(const std::vector<std::string>& arguments) {
    std::error_code ec;
    auto child = platform::ChildProcess::spawn(arguments, ec);
    if (!child) throw std::runtime_error("cannot start " + arguments[0] + ": " + ec.message());
    std::string output;
    while (auto line = child->read_line(ec)) output += *line + "\n";
    if (ec) throw std::runtime_error("cannot read the output of " + arguments[0] + ": " + ec.message());
    const int code = child->wait_for_exit();
    if (code != 0)
        throw std::runtime_error(arguments[0] + " failed (" + std::to_string(code) + "): " + output);
    return output;
}

// tests/fixtures/https_server.py on 127.0.0.1, with a server certificate for 127.0.0.1 signed by
// a certificate authority made for this server alone; ca_file() is what a client must trust.
class LocalHttpsServer {
  public:
    LocalHttpsServer(const fs::path& dir, const fs::path& payload) : dir_(dir) {
        const auto ca_key = (dir / "ca.key").string();
        const auto server_key = (dir / "server.key").string();
        const auto request = (dir / "server.csr").string();
        const auto server_cert = (dir / "server.pem").string();
        const auto extensions = (dir / "server.ext").string();
        write_file(extensions,
                   "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
        run_program({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key, "-out", ca_file().string(),
                     "-days", "2", "-subj", "/CN=Vyrel Test CA"});
        run_program({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", server_key, "-out", request, "-subj", "/CN=127.0.0.1"});
        run_program({"/usr/bin/openssl", "x509", "-req", "-in", request, "-CA", ca_file().string(), "-CAkey",
                     ca_key, "-CAcreateserial", "-out", server_cert, "-days", "2", "-extfile", extensions});
        std::error_code ec;
        process_ = platform::ChildProcess::spawn(
            {"/usr/bin/python3", (fixtures_dir() / "https_server.py").string(), "--cert", server_cert,
             "--key", server_key, "--payload", payload.string(), "--log", log_file().string()},
            ec);
        if (!process_) throw std::runtime_error("the test HTTPS server cannot start: " + ec.message());
        const auto line = process_->read_line(ec);
        if (!line || line->rfind("PORT ", 0) != 0) {
            throw std::runtime_error("the test HTTPS server did not start: " + line.value_or(""));
        }
        port_ = std::stoi(line->substr(5));
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    fs::path ca_file() const { return dir_ / "ca.pem"; }

    // The request paths in the order they came.
    std::vector<std::string> requests() const {
        std::vector<std::string> paths;
        std::istringstream lines(read_file(log_file()));
        for (std::string line; std::getline(lines, line);) paths.push_back(line);
        return paths;
    }

  private:
    fs::path log_file() const { return dir_ / "requests.log"; }

    fs::path dir_;
    int port_ = 0;
    std::shared_ptr<platform::ChildProcess> process_;
};

// Standard output of this process, captured for as long as the object lives.
class CapturedOutput {
  public:
    CapturedOutput() { testing::internal::CaptureStdout(); }
    ~CapturedOutput() {
        if (!taken_) testing::internal::GetCapturedStdout();
    }
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

  private:
    bool taken_ = false;
};

// Every status text a tunnel sets, in order.
class StatusRecorder {
  public:
    std::function<void(const std::string&)> observer() {
        return [this](const std::string& status) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
        };
    }
    std::vector<std::string> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> statuses_;
};

}  // namespace vyrel::test
