#include "app/single_instance.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "app/desktop_ui.hpp"
#include "base/log.hpp"
#include "platform/instance.hpp"

namespace vyrel {
namespace {

constexpr std::string_view DESKTOP_MODE = "desktop";
constexpr std::string_view HEADLESS_MODE = "headless";
// Between two looks at a holder that is on its way out.
constexpr std::chrono::milliseconds RETRY_STEP{50};

// "port 5252, saving to /home/ada/Downloads/Vyrel"
std::string what_it_serves(const InstanceNote& note) {
    return "port " + std::to_string(note.port) + ", saving to " + note.save_dir;
}

}  // namespace

std::string encode_instance_note(const InstanceNote& note) {
    const nlohmann::ordered_json line = {{"mode", note.has_window ? DESKTOP_MODE : HEADLESS_MODE},
                                         {"port", note.port},
                                         {"save_dir", note.save_dir}};
    // One line whatever the folder's name holds; bytes that are not UTF-8 become U+FFFD.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<InstanceNote> decode_instance_note(std::string_view text) {
    const auto line = nlohmann::json::parse(text, nullptr, false);
    if (!line.is_object()) return std::nullopt;
    const auto mode = line.find("mode");
    const auto port = line.find("port");
    const auto save_dir = line.find("save_dir");
    if (mode == line.end() || !mode->is_string() || port == line.end() || !port->is_number_integer() ||
        save_dir == line.end() || !save_dir->is_string())
        return std::nullopt;
    const auto& mode_name = mode->get_ref<const std::string&>();
    if (mode_name != DESKTOP_MODE && mode_name != HEADLESS_MODE) return std::nullopt;
    return InstanceNote{mode_name == DESKTOP_MODE, port->get<int>(), save_dir->get<std::string>()};
}

SingleInstance::SingleInstance(const std::filesystem::path& app_dir) {
    const std::string name = platform::instance_name(app_dir);
    const auto deadline = std::chrono::steady_clock::now() + HAND_OVER_WAIT;
    for (;;) {
        std::error_code ec;
        claim_ = platform::InstanceClaim::claim(name, ec);
        if (claim_) return;
        if (ec != std::errc::device_or_resource_busy) {
            log_line("Vyrel", "Cannot tell whether Vyrel already runs from this folder (" + ec.message() +
                                  "); starting all the same.");
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        running_ = platform::RunningInstance::find(name, std::max(left, std::chrono::milliseconds(0)), ec);
        if (running_) return;
        // A holder that ended or is ending frees the folder soon: claim it then.
        if (ec != std::errc::no_such_process || std::chrono::steady_clock::now() >= deadline) {
            unanswered_ = true;
            return;
        }
        std::this_thread::sleep_for(RETRY_STEP);
    }
}

SingleInstance::~SingleInstance() = default;

int SingleInstance::hand_over(bool headless, DesktopUi* desktop) {
    const auto note = running_ ? decode_instance_note(running_->note()) : std::nullopt;
    if (!note) {
        log_line("Vyrel",
                 "Vyrel already runs from this folder but does not answer; not starting a second one.");
        return 1;
    }
    if (headless) {
        log_line("Vyrel", "Vyrel already runs from this folder (" + what_it_serves(*note) +
                              "); not starting a second one.");
        return 1;
    }
    if (note->has_window) {
        std::error_code ec;
        if (!running_->ask_to_show(ec)) {
            log_line("Vyrel", "Vyrel already runs from this folder (" + what_it_serves(*note) +
                                  ") but did not take the request to show its window: " + ec.message());
            return 1;
        }
        log_line("Vyrel", "Vyrel already runs from this folder (" + what_it_serves(*note) +
                              "); its window is brought to the front.");
        return 0;
    }
    log_line("Vyrel", "Vyrel already runs headless from this folder (" + what_it_serves(*note) +
                          "): it has no window to bring to the front. Stop it to start with a window.");
    if (desktop != nullptr && desktop->open()) {
        desktop->show_start_failure(
            {StartFailure::Reason::headless_instance_runs, note->port, std::string(), note->save_dir});
    }
    return 1;
}

void SingleInstance::serve(const InstanceNote& note, std::function<void()> on_show) {
    if (!claim_) return;
    std::error_code ec;
    if (!claim_->serve(encode_instance_note(note), std::move(on_show), ec))
        log_line("Vyrel", "Later starts cannot be told that Vyrel runs: " + ec.message());
}

void SingleInstance::withdraw() {
    if (claim_) claim_->withdraw();
}

}  // namespace vyrel
