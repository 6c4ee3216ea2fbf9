#include "platform/files.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {

File create_new_file(const std::filesystem::path& path, std::error_code& ec) {
    // CREATE_NEW fails when anything has the name, a link included. Others may read the file while
    // it is written, and delete or rename it (the user tidying the folder mid-upload).
    const HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ec.assign(static_cast<int>(error), windows::win32_category());
        // Callers test for the portable condition; say it in its own words.
        if (ec == std::errc::file_exists) ec = std::make_error_code(std::errc::file_exists);
        return File();
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        ec = std::make_error_code(std::errc::too_many_files_open);
        ::CloseHandle(handle);
        return File();
    }
    std::FILE* file = _fdopen(fd, "w+b");
    if (file == nullptr) {
        ec.assign(errno, std::generic_category());
        _close(fd);  // closes the handle too
        return File();
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    ec.clear();
    return File(file);
}

File open_file_for_reading(const std::filesystem::path& path, std::error_code& ec) {
    std::FILE* stream = _wfopen(path.c_str(), L"rb");
    if (stream == nullptr) {
        ec.assign(errno, std::generic_category());
        return File();
    }
    ec.clear();
    return File(stream);
}

bool File::seek(std::uint64_t offset, std::error_code& ec) {
    if (_fseeki64(stream_.get(), static_cast<long long>(offset), SEEK_SET) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    ec.clear();
    return true;
}

bool create_hidden_folder(const std::filesystem::path& path, std::error_code& ec) {
    std::filesystem::create_directory(path, ec);
    if (ec) return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) == 0 &&
        !::SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) {
        ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
