#pragma once
// One running program per name. The first start claims the name; a later start finds the holder,
// reads the note the holder serves and may ask it to bring its window forward.
//
// Linux (linux/instance.cpp): the claim is an abstract-namespace Unix socket named after the name
// and the user id; binding it claims the name, and the holder answers each connection of the same
// user on a thread of its own: the note, then a "show" request read back. The kernel frees the name
// when the holder ends, however it ends.
// Windows (windows/instance.cpp): a named mutex in the session's namespace (Local\) owned by the
// holder, a named shared-memory block with the note and the holder's process id, and a named
// auto-reset event the holder waits on, on a thread of its own, for "show".
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace vyrel::platform {

// The longest note a holder serves, in bytes.
inline constexpr std::size_t MAX_INSTANCE_NOTE = 4096;

// "vyrel-" and the first 32 hex digits of the key's SHA-256: the same key always gives the same
// name, and the name fits every system's limits for such names.
std::string instance_name_from_key(std::string_view key);

// The name of the program whose app folder is `app_dir`: one per folder (on Windows whatever the
// letter case it is spelt in), so that copies installed in other folders run side by side.
std::string instance_name(const std::filesystem::path& app_dir);

// This process's claim on a name, held until it is destroyed or the process ends.
class InstanceClaim {
  public:
    // Null with `ec` == std::errc::device_or_resource_busy when another process holds the name;
    // with another `ec` when the system cannot tell.
    static std::unique_ptr<InstanceClaim> claim(const std::string& name, std::error_code& ec);

    ~InstanceClaim();
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // From now on later starts read `note` (one line of UTF-8, at most MAX_INSTANCE_NOTE bytes),
    // and each one that asks for the window makes `on_show` run, unless it is empty. It runs on a
    // thread of the claim's own, so it must only post work elsewhere. Called at most once.
    bool serve(const std::string& note, std::function<void()> on_show, std::error_code& ec);

    // Stops serving: later starts then wait for the name to be free again instead of handing over
    // to a program on its way out. Returns once `on_show` can no longer run. Any thread; once.
    void withdraw();

  private:
    struct Impl;
    explicit InstanceClaim(std::unique_ptr<Impl> impl);
    // serve, once the note is known to be one line of at most MAX_INSTANCE_NOTE bytes.
    void start_serving(const std::string& note, std::function<void()> on_show);

    std::unique_ptr<Impl> impl_;
};

// The process that holds a name and serves its note.
class RunningInstance {
  public:
    // Waits at most `timeout` for the holder of `name` to serve its note. Null with `ec` ==
    // std::errc::no_such_process when no process holds the name, or its holder is leaving or ended
    // while it was asked (the name may be claimed now); with std::errc::timed_out when the holder
    // served nothing in time; with std::errc::permission_denied when another user holds it.
    static std::unique_ptr<RunningInstance> find(const std::string& name, std::chrono::milliseconds timeout,
                                                 std::error_code& ec);

    ~RunningInstance();
    RunningInstance(const RunningInstance&) = delete;
    RunningInstance& operator=(const RunningInstance&) = delete;

    const std::string& note() const;

    // Asks the holder to bring its window forward (Windows: letting it take the foreground first).
    // Once; false with `ec` set when the request cannot be delivered.
    bool ask_to_show(std::error_code& ec);

  private:
    struct Impl;
    explicit RunningInstance(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace vyrel::platform
