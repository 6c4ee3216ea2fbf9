#include "platform/files.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {

std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& ec) {
    // CREATE_NEW fails when anything has the name, a link included. Others may read the file while
    // it is written, and delete or rename it (the user tidying the folder mid-upload).
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        ec.assign(static_cast<int>(error), windows::win32_category());
        // Callers test for the portable condition; say it in its own words.
        if (ec == std::errc::file_exists) ec = std::make_error_code(std::errc::file_exists);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ec = std::make_error_code(std::errc::too_many_files_open);
        ::CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        ec.assign(errno, std::generic_category());
        _close(fd);  // closes the handle too
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    ec.clear();
    return file;
}

std::tm local_time(std::time_t moment) {
    std::tm result{};
    localtime_s(&result, &moment);
    return result;
}

}  // namespace vyrel::platform
