#include "platform/positional_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vyrel::platform {
namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

void set_errno(std::error_code& ec) { ec.assign(errno, std::generic_category()); }

}  // namespace

PositionalFile::~PositionalFile() {
    if (is_open()) ::close(fd_of(handle_));
}

PositionalFile::PositionalFile(PositionalFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID;
}

PositionalFile& PositionalFile::operator=(PositionalFile&& other) noexcept {
    if (this != &other) {
        if (is_open()) ::close(fd_of(handle_));
        handle_ = other.handle_;
        other.handle_ = INVALID;
    }
    return *this;
}

bool PositionalFile::create_new(const std::filesystem::path& path, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        set_errno(ec);
        return false;
    }
    if (is_open()) ::close(fd_of(handle_));
    handle_ = fd;
    ec.clear();
    return true;
}

bool PositionalFile::open_existing(const std::filesystem::path& path, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        set_errno(ec);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ec = std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
        return false;
    }
    if (is_open()) ::close(fd_of(handle_));
    handle_ = fd;
    ec.clear();
    return true;
}

bool PositionalFile::preallocate(std::uint64_t size, std::error_code& ec) {
    const int fd = fd_of(handle_);
    // The system call, not posix_fallocate: where the file system cannot reserve, glibc's fallback would
    // write gigabytes of zeros on the server thread. A sparse length is the fallback here instead.
    if (size > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) {
        ec.clear();
        return true;
    }
    if (size > 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        set_errno(ec);
        return false;
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        set_errno(ec);
        return false;
    }
    ec.clear();
    return true;
}

bool PositionalFile::write_at(std::uint64_t offset, std::span<const char> bytes, std::error_code& ec) {
    const int fd = fd_of(handle_);
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno(ec);
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    ec.clear();
    return true;
}

void PositionalFile::start_writeback() {
    (void)::sync_file_range(fd_of(handle_), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool PositionalFile::sync_data(std::error_code& ec) {
    if (::fdatasync(fd_of(handle_)) != 0) {
        set_errno(ec);
        return false;
    }
    ec.clear();
    return true;
}

bool PositionalFile::close(std::error_code& ec) {
    if (!is_open()) {
        ec.clear();
        return true;
    }
    const int result = ::close(fd_of(handle_));
    handle_ = INVALID;
    if (result != 0) {
        set_errno(ec);
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
