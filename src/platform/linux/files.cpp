#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2

namespace vyrel::platform {
namespace {

void set_errno(std::error_code& ec) { ec.assign(errno, std::generic_category()); }

static_assert(sizeof(long) >= 8, "std::fseek must reach past 2 GiB");

}  // namespace

File create_new_file(const std::filesystem::path& path, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        set_errno(ec);
        return File();
    }
    std::FILE* stream = ::fdopen(fd, "w+b");
    if (stream == nullptr) {
        set_errno(ec);
        ::close(fd);
        return File();
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    ec.clear();
    return File(stream);
}

File open_file_for_reading(const std::filesystem::path& path, std::error_code& ec) {
    std::FILE* stream = std::fopen(path.c_str(), "rbe");
    if (stream == nullptr) {
        set_errno(ec);
        return File();
    }
    ec.clear();
    return File(stream);
}

bool File::seek(std::uint64_t offset, std::error_code& ec) {
    if (std::fseek(stream_.get(), static_cast<long>(offset), SEEK_SET) != 0) {
        set_errno(ec);
        return false;
    }
    ec.clear();
    return true;
}

bool create_hidden_folder(const std::filesystem::path& path, std::error_code& ec) {
    // The leading dot of the name is what hides it.
    std::filesystem::create_directory(path, ec);
    if (ec) return false;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) return true;
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    return false;
}

void File::start_writeback_() {
    // A hint: where it fails, the sync at the end writes everything as before.
    (void)::sync_file_range(::fileno(stream_.get()), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool File::sync_data(std::error_code& ec) {
    if (::fdatasync(::fileno(stream_.get())) != 0) {
        set_errno(ec);
        return false;
    }
    ec.clear();
    return true;
}

bool move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        ec.clear();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        set_errno(ec);
        return false;
    }
    // A file system without the flag: a second name, which fails when taken, then the first goes.
    if (::link(from.c_str(), to.c_str()) != 0) {
        set_errno(ec);
        return false;
    }
    ::unlink(from.c_str());
    ec.clear();
    return true;
}

bool sync_folder(const std::filesystem::path& folder, std::error_code& ec) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_errno(ec);
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    if (!synced) set_errno(ec);
    ::close(fd);
    if (synced) ec.clear();
    return synced;
}

bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    std::filesystem::rename(from, to, ec);
    return !ec;
}

bool remove_file(const std::filesystem::path& path, std::error_code& ec) {
    return std::filesystem::remove(path, ec);
}

bool create_folders(const std::filesystem::path& path, std::error_code& ec) {
    std::filesystem::create_directories(path, ec);
    return !ec;
}

}  // namespace vyrel::platform
