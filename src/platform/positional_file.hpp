#pragma once
// A file written at chosen offsets, for uploads that arrive in pieces and out of order.
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace vyrel::platform {

class PositionalFile {
  public:
    PositionalFile() = default;
    ~PositionalFile();
    PositionalFile(PositionalFile&& other) noexcept;
    PositionalFile& operator=(PositionalFile&& other) noexcept;
    PositionalFile(const PositionalFile&) = delete;
    PositionalFile& operator=(const PositionalFile&) = delete;

    // Creates `path`, failing with std::errc::file_exists when anything is there, a dangling link included.
    bool create_new(const std::filesystem::path& path, std::error_code& ec);
    // Opens an existing regular file for writing. Never creates, and never follows a link at `path`.
    bool open_existing(const std::filesystem::path& path, std::error_code& ec);

    // Reserves the disk blocks for `size` bytes where the file system can, and sets the length.
    bool preallocate(std::uint64_t size, std::error_code& ec);
    // Writes all of `bytes` at `offset`.
    bool write_at(std::uint64_t offset, std::span<const char> bytes, std::error_code& ec);
    // Starts writing what the system holds of the file to the disk, without waiting for it, so that
    // the sync at the end has little left to wait for. A hint: where it fails, the sync writes it all.
    void start_writeback();
    // Waits until what was written is on the disk itself, not only in the system's cache.
    bool sync_data(std::error_code& ec);
    bool close(std::error_code& ec);

    bool is_open() const { return handle_ != INVALID; }

  private:
    static constexpr std::intptr_t INVALID = -1;
    std::intptr_t handle_ = INVALID;
};

}  // namespace vyrel::platform
