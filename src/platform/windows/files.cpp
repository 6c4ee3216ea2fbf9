#include "platform/files.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {

File create_new_file(const std::filesystem::path& path, std::error_code& ec) {
    // CREATE_NEW fails when anything has the name, a link included. Others may read the file while
    // it is written, and delete or rename it (the user tidying the folder mid-upload).
    const HANDLE handle = ::CreateFileW(windows::long_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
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
    std::FILE* stream = _wfopen(windows::long_path(path).c_str(), L"rb");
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

namespace {

bool fail_with_last_error(std::error_code& ec) {
    ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
    return false;
}

// The folder's attributes; INVALID_FILE_ATTRIBUTES with the system's error when there is nothing.
DWORD attributes_of(const std::filesystem::path& path) {
    return ::GetFileAttributesW(windows::long_path(path).c_str());
}

bool is_folder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Creates one folder whose parent exists; one that is already there is no failure.
bool create_one_folder(const std::filesystem::path& path, std::error_code& ec) {
    if (::CreateDirectoryW(windows::long_path(path).c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && is_folder(attributes_of(path))) return true;
    ec.assign(static_cast<int>(error), windows::win32_category());
    return false;
}

// The length of the drive ("C:\\") or the network share ("\\\\server\\share\\") that the full path
// `full` starts with; 0 for anything else.
std::size_t root_length(const std::wstring& full) {
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return 3;
    if (!full.starts_with(L"\\\\")) return 0;
    const std::size_t server_end = full.find(L'\\', 2);
    if (server_end == std::wstring::npos || server_end == 2) return 0;
    const std::size_t share_end = full.find(L'\\', server_end + 1);
    if (share_end == server_end + 1) return 0;
    return share_end == std::wstring::npos ? full.size() : share_end + 1;
}

// Whether the drive or the network share is there; the system's words when not, so that a missing
// drive is told as one instead of as a folder that cannot be made.
bool root_is_there(const std::wstring& root, std::error_code& ec) {
    if (root.size() == 3 && root[1] == L':') {
        if (::GetDriveTypeW(root.c_str()) != DRIVE_NO_ROOT_DIR) return true;
        ec.assign(ERROR_INVALID_DRIVE, windows::win32_category());
        return false;
    }
    if (is_folder(::GetFileAttributesW(root.c_str()))) return true;
    return fail_with_last_error(ec);
}

}  // namespace

// Windows' cache manager writes a growing file out by itself, a second or so behind; FlushFileBuffers
// at the end waits for the rest.
void File::start_writeback_() {}

bool File::sync_data(std::error_code& ec) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_.get())));
    if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) return fail_with_last_error(ec);
    ec.clear();
    return true;
}

bool move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to,
                      std::error_code& ec) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name fails the move.
    if (!::MoveFileExW(windows::long_path(from).c_str(), windows::long_path(to).c_str(), 0))
        return fail_with_last_error(ec);
    ec.clear();
    return true;
}

bool sync_folder(const std::filesystem::path&, std::error_code& ec) {
    // NTFS journals its folder entries itself; a folder cannot be flushed without administrator rights.
    ec.clear();
    return true;
}

bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
    if (!::MoveFileExW(windows::long_path(from).c_str(), windows::long_path(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING))
        return fail_with_last_error(ec);
    ec.clear();
    return true;
}

bool remove_file(const std::filesystem::path& path, std::error_code& ec) {
    ec.clear();
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (is_missing(::GetLastError())) return false;
        return fail_with_last_error(ec);
    }
    const std::wstring wide = windows::long_path(path);
    // A link to a folder is removed as a folder, never what it points to.
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(wide.c_str())
                                                                      : ::DeleteFileW(wide.c_str());
    if (!removed) return fail_with_last_error(ec);
    return true;
}

bool create_folders(const std::filesystem::path& path, std::error_code& ec) {
    std::wstring full = windows::full_path(path, ec);
    if (ec) return false;
    while (full.size() > 3 && full.back() == L'\\') full.pop_back();
    if (is_folder(attributes_of(full))) return true;
    const std::size_t root = root_length(full);
    if (root == 0) {
        ec.assign(ERROR_BAD_PATHNAME, windows::win32_category());
        return false;
    }
    if (!root_is_there(full.substr(0, root), ec)) return false;
    // Each folder from the root down, made where it is missing.
    for (std::size_t end = root; end < full.size();) {
        end = full.find(L'\\', end + 1);
        if (end == std::wstring::npos) end = full.size();
        const std::filesystem::path folder(full.substr(0, end));
        const DWORD attributes = attributes_of(folder);
        if (is_folder(attributes)) continue;
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            ec = std::make_error_code(std::errc::not_a_directory);  // a file stands in the way
            return false;
        }
        if (!create_one_folder(folder, ec)) return false;
    }
    ec.clear();
    return true;
}

bool create_hidden_folder(const std::filesystem::path& path, std::error_code& ec) {
    if (!create_one_folder(path, ec)) return false;
    const DWORD attributes = attributes_of(path);
    if (!is_folder(attributes)) {
        if (attributes == INVALID_FILE_ATTRIBUTES) return fail_with_last_error(ec);
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) == 0 &&
        !::SetFileAttributesW(windows::long_path(path).c_str(), attributes | FILE_ATTRIBUTE_HIDDEN))
        return fail_with_last_error(ec);
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
