#pragma once
// Files the program writes and reads back through a stream: created exclusively, so nothing ever
// overwrites an existing file, and owned, so every way out closes them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace vyrel::platform {

// A file written in bulk is told to start going to the disk (without waiting) each time this much more
// of it has been written. Left to itself the system keeps gigabytes in its cache until the sync before
// a save's reply, which then writes them all at once: a quarter of a second per GiB here, beside half
// a second for receiving them.
inline constexpr std::uint64_t WRITEBACK_STEP = 8 * 1024 * 1024;

// What a file has had written since the system was last told to start writing it out.
class WritebackCount {
  public:
    // Counts `bytes` more; true (counting anew) once they make a step.
    bool add(std::uint64_t bytes) {
        unstarted_ += bytes;
        if (unstarted_ < WRITEBACK_STEP) return false;
        unstarted_ = 0;
        return true;
    }

  private:
    std::uint64_t unstarted_ = 0;
};

// An open, unbuffered file stream; the destructor closes it. Every call that can fail returns false
// and sets `ec`.
class File {
  public:
    File() = default;

    explicit operator bool() const { return stream_ != nullptr; }

    // Writes all of `bytes` in one call, so each piece reaches the system as one write of its size;
    // every WRITEBACK_STEP the system starts writing the file out.
    bool write(std::span<const char> bytes, std::error_code& ec);
    // Reads exactly `into.size()` bytes from the current position.
    bool read(std::span<char> into, std::error_code& ec);
    // Moves the position to `offset` bytes from the start (past 2 GiB too), or to the end. A stream
    // needs one of these between a read and a write.
    bool seek(std::uint64_t offset, std::error_code& ec);
    bool seek_to_end(std::error_code& ec);
    // Waits until what was written is on the disk itself (the data, and the size it needs to be read
    // back), not only in the system's cache.
    bool sync_data(std::error_code& ec);
    // Closes the stream, saying whether everything written reached the file. Closing an unopened or
    // closed File succeeds.
    bool close(std::error_code& ec);

  private:
    friend File create_new_file(const std::filesystem::path& path, std::error_code& ec);
    friend File open_file_for_reading(const std::filesystem::path& path, std::error_code& ec);
    explicit File(std::FILE* stream) : stream_(stream) {}
    // Starts writing what the system holds of the file to the disk, without waiting for it.
    void start_writeback_();

    struct Closer {
        void operator()(std::FILE* stream) const { std::fclose(stream); }
    };
    std::unique_ptr<std::FILE, Closer> stream_;
    WritebackCount writeback_;
};

// Creates `path` for writing and reading back, failing (with std::errc::file_exists) if anything
// already exists there, a dangling link included. An empty File, with `ec` set, on failure.
File create_new_file(const std::filesystem::path& path, std::error_code& ec);

// Opens an existing file for reading. An empty File, with `ec` set, on failure.
File open_file_for_reading(const std::filesystem::path& path, std::error_code& ec);

// Renames the file `from` to `to` (on one volume), replacing a file already at `to` in one step. On
// Windows every handle open on either must allow deletion (FILE_SHARE_DELETE): the program closes its
// own first, and another program's that does not is named in the system's words.
bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Moves the file `from` to the new name `to` (on one volume), failing with std::errc::file_exists
// when anything is there already: nothing is ever replaced, and there is no moment at which `to`
// exists half-written.
bool move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec);

// Waits until the folder's entries (names made, moved or removed in it) are on the disk itself. On
// Windows the file system's own journal keeps them, and this does nothing.
bool sync_folder(const std::filesystem::path& folder, std::error_code& ec);

// Removes the file or empty folder `path`, as std::filesystem::remove: true when it went, false with
// `ec` clear when nothing was there, false with `ec` set when it could not go.
bool remove_file(const std::filesystem::path& path, std::error_code& ec);

// Creates the folder `path` with every missing parent; an existing folder is no failure. A drive or
// network share that is not there fails with the system's words for that ("The system cannot find
// the drive specified"), and so does anything in the way that is no folder.
bool create_folders(const std::filesystem::path& path, std::error_code& ec);

// Creates the folder `path` (its parent must exist) hidden from the file manager: on Linux its name
// starts with a dot, on Windows it gets FILE_ATTRIBUTE_HIDDEN. An existing folder is made hidden too.
// False, with `ec` set, when it cannot be made.
bool create_hidden_folder(const std::filesystem::path& path, std::error_code& ec);

}  // namespace vyrel::platform
