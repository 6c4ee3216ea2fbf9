#pragma once
// One program per app folder. The first start claims the folder and tells later starts what it
// serves; a later start hands over to it: a desktop start brings the running window to the front
// and ends with status 0, any other start says what runs and ends with status 1.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vyrel {

class DesktopUi;
namespace platform {
class InstanceClaim;
class RunningInstance;
}  // namespace platform

// What the running program tells a later start.
struct InstanceNote {
    bool has_window = false;  // it runs in desktop mode
    int port = 0;
    std::string save_dir;
};

// One line of JSON: {"mode":"desktop"|"headless","port":5252,"save_dir":"..."}.
std::string encode_instance_note(const InstanceNote& note);
// Empty for a text that is not such a line.
std::optional<InstanceNote> decode_instance_note(std::string_view text);

class SingleInstance {
  public:
    // Claims the folder's instance or finds the program that holds it, waiting at most
    // HAND_OVER_WAIT for one that is still starting or on its way out.
    explicit SingleInstance(const std::filesystem::path& app_dir);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another process runs from the folder. True also when the system could not tell:
    // then a console line has said so and this start runs all the same.
    bool first() const { return running_ == nullptr && !unanswered_; }

    // Only when not first: hands this start over to the running program (a desktop start that
    // finds one without a window says so in a message box too). The exit status of this start.
    int hand_over(bool headless, DesktopUi* desktop);

    // Only when first: later starts learn what this program serves, and in desktop mode each one
    // makes `on_show` run, on a thread of the claim's own.
    void serve(const InstanceNote& note, std::function<void()> on_show);

    // Later starts wait for this program to end instead of handing over to it. Returns once
    // `on_show` can no longer run. Any thread.
    void withdraw();

    // Longer than a program takes to stop: its uploads on their way get up to 10 s to finish.
    static constexpr std::chrono::seconds HAND_OVER_WAIT{15};

  private:
    std::unique_ptr<platform::InstanceClaim> claim_;
    std::unique_ptr<platform::RunningInstance> running_;
    // Another process holds the folder but served nothing within HAND_OVER_WAIT.
    bool unanswered_ = false;
};

}  // namespace vyrel
