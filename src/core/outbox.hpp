#pragma once
// The files the PC offers to the phones: each served from where it is, never copied. An offer keeps
// the size and modification time the file had when it was offered, so a file that changed since is
// told apart from one that is still the same, and one that went away from both.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vyrel {

struct OfferedFile {
    std::string id;  // random, so nobody reaches an offer by counting
    std::filesystem::path path;
    std::string name;  // the file's own name, UTF-8
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified;
};

// {"id", "name", "size", "formatted_size", "url"}: what a page needs to list and fetch an offer.
nlohmann::ordered_json to_json(const OfferedFile& file);

// How an offered file stands now, against what it was when offered.
enum class OfferState { unchanged, changed, gone };
// Looks at the file on disk (a disk thread's job: it may wait for a slow drive).
OfferState check_offer(const OfferedFile& file);

// Why a path could not be offered.
enum class OfferRefusal { not_a_file, unreadable, full };

// The offers, in the order they were made. Any thread.
class Outbox {
  public:
    explicit Outbox(std::size_t capacity);
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    struct Offered {
        std::optional<OfferedFile> file;
        OfferRefusal refusal = OfferRefusal::not_a_file;  // when `file` is empty
    };
    // Offers the regular file at `path` (a folder is refused: its files are offered one by one). A
    // file already offered and unchanged keeps its offer; one offered before and changed since gets a
    // new offer in place of the old one.
    Offered offer(const std::filesystem::path& path);
    // False when there was no such offer.
    bool remove(const std::string& id);

    std::vector<OfferedFile> files() const;
    std::optional<OfferedFile> find(const std::string& id) const;
    std::size_t capacity() const { return capacity_; }

    // Called after every change, on the thread that made it, outside the lock. Any thread; a listener
    // stays for the outbox's life.
    void add_listener(std::function<void()> listener);

  private:
    void changed_() const;

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<OfferedFile> files_;
    std::vector<std::function<void()>> listeners_;
};

// The message a refusal gets in the console: "not a file", ...
std::string_view refusal_reason(OfferRefusal refusal);

class TextStore;

// What goes from the PC to the phones and back besides uploads, as the server and the window share it.
struct Sharing {
    Outbox& outbox;
    TextStore& texts;
};

}  // namespace vyrel
