#pragma once

// Streaming multipart/form-data parser: the body is pushed in chunks of any size, file parts are spooled
// to memory up to a threshold and to temporary files beyond it. No I/O besides the temporary files
// (platform/files), so it can be fuzzed on its own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/save_error.hpp"
#include "platform/files.hpp"

namespace vyrel {

// The bytes of form parts that every form being read holds in memory together. A part whose bytes the
// budget cannot take goes to its temporary file instead, so however many forms are open (and however
// they stall), their parts pin no more memory than the budget. Any thread.
class MemoryBudget {
  public:
    explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;
    // Takes `bytes` when they fit under the limit; false (and nothing taken) otherwise.
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes);
    std::size_t used() const { return used_.load(); }

  private:
    std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

struct MultipartLimits {
    std::size_t max_parts = 1000;
    std::size_t max_part_header_bytes = 16 * 1024;   // all header lines of one part together
    std::size_t max_text_field_bytes = 1024 * 1024;  // a part without filename
    // A part spills to a temporary file beyond this: small files and text fields stay in memory,
    // anything larger costs one file (a write per piece) instead of its size in memory.
    std::size_t memory_threshold = 64 * 1024;
    // All parts of one form held in memory together; once reached, later parts go straight to
    // temporary files, so a form of many small parts cannot pin max_parts * memory_threshold bytes.
    std::size_t max_memory_bytes = 1024 * 1024;
    // Shared by every form being read (the server's); none: only the limits above.
    MemoryBudget* memory_budget = nullptr;
};

// A malformed form or a limit hit; what() is an English sentence fit for a 400 reply.
class MultipartError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bytes held in memory up to a threshold, then in a temporary file (named as the work area names a
// save's bytes, core/work_area.hpp) that is deleted when the object dies, unless it was taken.
// Not thread-safe (read() moves a file position): one thread at a time, such as one lane of the disk's
// threads, which is where the server feeds its parser and reads the parts back.
class SpooledData {
  public:
    SpooledData(std::size_t memory_threshold, std::filesystem::path temp_dir, MemoryBudget* budget = nullptr);
    ~SpooledData();
    SpooledData(const SpooledData&) = delete;
    SpooledData& operator=(const SpooledData&) = delete;

    void append(std::string_view bytes);  // throws std::runtime_error on I/O failure
    // No more appends: flushes and closes the write handle, so a form of many spilled parts does not hold
    // one open file each. Later reads open the file on demand and close it again at the end of the data.
    void seal();
    std::uint64_t size() const { return size_; }
    std::size_t read(std::uint64_t offset, std::span<char> into) const;  // 0 = end
    bool in_memory() const { return path_.empty(); }
    const std::filesystem::path& file_path() const { return path_; }  // empty while in memory
    // The sealed data's file, which is the caller's from now on (it is no longer deleted here); empty
    // for data in memory, which is then gone too.
    std::filesystem::path take_file();

  private:
    // Makes room for `size` bytes in memory, within the budget; false when the budget has none.
    bool reserve_memory(std::size_t size);
    void spill();
    void close_file() const;

    std::size_t memory_threshold_;
    std::filesystem::path temp_dir_;
    MemoryBudget* budget_;
    std::size_t budget_taken_ = 0;  // of memory_'s bytes
    std::filesystem::path path_;
    std::string memory_;
    std::uint64_t size_ = 0;
    bool sealed_ = false;
    mutable platform::File file_;
    mutable bool last_op_read_ = false;
};

struct FormPart {
    std::string name;                     // the disposition's name parameter
    std::optional<std::string> filename;  // present (maybe empty) when the disposition has a filename
    std::string content_type;             // the part's Content-Type, empty when absent
    std::shared_ptr<SpooledData> data;
    bool is_file() const { return filename.has_value(); }
    std::string text() const;  // whole value (for text fields)
};

struct Form {
    std::vector<FormPart> parts;  // in body order
};

// The boundary parameter of a Content-Type value; the media type is compared case-insensitively; the
// boundary may be quoted or a bare token. nullopt when not multipart/form-data or no valid boundary
// (1..70 printable ASCII characters, not ending in a space).
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartParser {
  public:
    // Throws std::invalid_argument for a boundary that multipart_boundary() would not return.
    MultipartParser(const std::string& boundary, MultipartLimits limits, std::filesystem::path temp_dir);

    // Any split of the body. Throws MultipartError for a malformed form or a limit hit, SaveError
    // (core/save_error.hpp) when a part's file cannot be kept (a full disk); either way every temporary file
    // made so far is deleted at once and the parser refuses further input.
    void feed(std::string_view chunk);
    // End of body; throws MultipartError when the close delimiter never came.
    Form finish();
    // For a body that stopped coming: drops the form read so far and deletes its temporary files (which
    // can take a while for a large one, so call it off the event loop); later input is refused.
    void abandon();

  private:
    enum class State { PREAMBLE, AFTER_DELIMITER, DASH, PADDING, BOUNDARY_CR, HEADERS, BODY, EPILOGUE };

    void feed_unguarded(std::string_view chunk);
    std::size_t scan_for_delimiter(std::string_view chunk, std::size_t pos);
    std::size_t read_headers(std::string_view chunk, std::size_t pos);
    void start_part(std::string_view header_block);
    void emit(std::string_view bytes);
    void end_part();
    void release();

    std::string delimiter_;  // CRLF "--" boundary
    MultipartLimits limits_;
    std::filesystem::path temp_dir_;
    State state_ = State::PREAMBLE;
    std::size_t matched_ = 0;  // bytes of delimiter_ matched at the end of the previous chunk
    std::string header_buf_;
    std::optional<FormPart> current_;
    std::size_t memory_used_ = 0;  // bytes of finished parts still held in memory
    std::size_t part_count_ = 0;
    Form form_;
    bool failed_ = false;
    bool finished_ = false;
    bool empty_ = true;  // no byte fed yet: an empty body is a form without parts
};

}  // namespace vyrel
