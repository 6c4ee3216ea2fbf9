#include "platform/positional_file.hpp"

#include <algorithm>

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {
namespace {

// Others may read the file, and a session removed while a write of it is still on the disk's threads
// may delete it: the name goes at once, the data when that write lets go of the file.
constexpr DWORD SHARING = FILE_SHARE_READ | FILE_SHARE_DELETE;

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

void set_last_error(std::error_code& ec) {
    ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
}

}  // namespace

PositionalFile::~PositionalFile() {
    if (is_open()) ::CloseHandle(handle_of(handle_));
}

PositionalFile::PositionalFile(PositionalFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = INVALID;
}

PositionalFile& PositionalFile::operator=(PositionalFile&& other) noexcept {
    if (this != &other) {
        if (is_open()) ::CloseHandle(handle_of(handle_));
        handle_ = other.handle_;
        other.handle_ = INVALID;
    }
    return *this;
}

bool PositionalFile::create_new(const std::filesystem::path& path, std::error_code& ec) {
    // CREATE_NEW fails on anything already there, a dangling link included.
    HANDLE file = ::CreateFileW(windows::long_path(path).c_str(), GENERIC_WRITE, SHARING, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_EXISTS || ::GetLastError() == ERROR_ALREADY_EXISTS) {
            ec = std::make_error_code(std::errc::file_exists);
        } else {
            set_last_error(ec);
        }
        return false;
    }
    if (is_open()) ::CloseHandle(handle_of(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(file);
    ec.clear();
    return true;
}

bool PositionalFile::open_existing(const std::filesystem::path& path, std::error_code& ec) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it points to; it is then refused
    // below, like anything that is not a plain file.
    HANDLE file = ::CreateFileW(windows::long_path(path).c_str(), GENERIC_WRITE, SHARING, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        set_last_error(ec);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        ::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    if (is_open()) ::CloseHandle(handle_of(handle_));
    handle_ = reinterpret_cast<std::intptr_t>(file);
    ec.clear();
    return true;
}

bool PositionalFile::preallocate(std::uint64_t size, std::error_code& ec) {
    // The allocation size reserves the clusters without writing them; the end of file sets the length.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    ::SetFileInformationByHandle(handle_of(handle_), FileAllocationInfo, &allocation, sizeof allocation);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handle_of(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        set_last_error(ec);
        return false;
    }
    ec.clear();
    return true;
}

bool PositionalFile::write_at(std::uint64_t offset, std::span<const char> bytes, std::error_code& ec) {
    while (!bytes.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle_of(handle_), bytes.data(), want, &written, &at)) {
            set_last_error(ec);
            return false;
        }
        bytes = bytes.subspan(written);
        offset += written;
    }
    ec.clear();
    return true;
}

// As for File: the cache manager writes the file out by itself.
void PositionalFile::start_writeback() {}

bool PositionalFile::sync_data(std::error_code& ec) {
    if (!::FlushFileBuffers(handle_of(handle_))) {
        set_last_error(ec);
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
    const BOOL closed = ::CloseHandle(handle_of(handle_));
    handle_ = INVALID;
    if (!closed) {
        set_last_error(ec);
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
