#pragma once
// Texts and links that travel between the phones and the PC. A text is data and nothing else: shown
// as plain text, never run; a link opens only on a click, and only an http or https one.
//
// The texts the phones sent are kept: the newest RECEIVED_TEXTS_KEPT survive a restart in a small
// JSON file beside the settings (written to a temporary file and renamed over it, so a failure
// halfway leaves the previous list). The texts the PC sent are kept for this run only, so a page
// opened later still shows them.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/serial_worker.hpp"

namespace vyrel {

inline constexpr std::string_view TEXTS_FILE_NAME = "vyrel_texts.json";
inline constexpr std::size_t RECEIVED_TEXTS_KEPT = 50;
inline constexpr std::size_t SENT_TEXTS_KEPT = 20;
// The longest text, in bytes of UTF-8: a long message or a few pages pasted; a file is sent as a file.
inline constexpr std::size_t MAX_TEXT_BYTES = 64 * 1024;

struct TextMessage {
    std::string id;
    std::string text;          // valid UTF-8
    std::string from;          // who sent it: the phone's address, or "PC" for the PC's own
    std::int64_t time_ms = 0;  // when it arrived, milliseconds since 1970 (UTC)

    friend bool operator==(const TextMessage&, const TextMessage&) = default;
};

// {"id", "text", "from", "time", "is_link"}.
nlohmann::ordered_json to_json(const TextMessage& message);

// The text is one http:// or https:// address (blanks around it allowed): the only kind that gets an
// "open" button.
bool is_web_link(std::string_view text);
// The link without the blanks around it.
std::string trimmed(std::string_view text);

class TextStore {
  public:
    // Reads the kept texts from `file` (a missing or broken file is an empty list, logged when broken).
    explicit TextStore(std::filesystem::path file);
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    enum class Direction { received, sent };
    using Listener = std::function<void(const TextMessage&, Direction)>;
    // Called after each new text, on the thread that added it, outside the lock. Any thread; a listener
    // stays for the store's life (hold a mailbox's poster, not a widget).
    void add_listener(Listener listener);

    // A text a phone sent (`text` valid UTF-8, at most MAX_TEXT_BYTES): recorded, the file rewritten
    // on a worker, the listeners told.
    TextMessage add_received(std::string_view text, std::string from);
    // A text the PC sends to the pages.
    TextMessage add_sent(std::string_view text);

    // Newest first.
    std::vector<TextMessage> received() const;
    std::vector<TextMessage> sent() const;

    // Waits until the file holds every text received so far (tests; the end of the program).
    void wait_saved();
    const std::filesystem::path& file() const { return file_; }

  private:
    TextMessage make_(std::string_view text, std::string from) const;
    void tell_(const TextMessage& message, Direction direction) const;

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::deque<TextMessage> received_;  // newest first
    std::deque<TextMessage> sent_;      // newest first
    std::vector<Listener> listeners_;
    SerialWorker writer_;
};

}  // namespace vyrel
