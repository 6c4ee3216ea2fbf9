#pragma once
// What every Windows file here needs: texts between UTF-8 (inside the program) and UTF-16 (at the
// API), readable error descriptions, and handles that close themselves.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vyrel::platform::windows {

// UTF-8 to UTF-16; invalid bytes become U+FFFD, so no text ever fails to convert.
std::wstring widen(std::string_view text);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// Lower case, as Windows compares file names and extensions (towlower, per UTF-16 unit).
std::wstring lower_case(std::wstring text);

// Paths from this length on get the long form: MAX_PATH less the 12 characters that CreateDirectoryW
// keeps free for a file name inside the folder.
inline constexpr std::size_t LONG_PATH_FROM = MAX_PATH - 12;

// The form of `path` that the wide file functions take at any length. A path of LONG_PATH_FROM
// characters or more becomes \\?\C:\... or, on a network share, \\?\UNC\server\share\...: made a
// full path first (full_path below), since the system takes that form literally. Shorter paths, and paths
// already in a \\?\ or \\.\ form, stay as they are.
std::wstring long_path(const std::filesystem::path& path);

// `path` made absolute as the system does it (GetFullPathNameW): against the current folder, with
// backslashes for separators and its "." and ".." parts resolved; a network path keeps its
// \\server\share at the front. Empty, with `ec` set, when the system cannot.
std::wstring full_path(const std::filesystem::path& path, std::error_code& ec);

// The system's description of a Win32 error code, in UTF-8, without the trailing line end.
std::string error_text(DWORD code);

// An error category whose messages come from the system (FormatMessageW), for Win32 error codes,
// Winsock codes and HRESULTs. Where the system has no words for a code, a code that stands for a
// portable condition (address in use, ...) is described by that condition, any other by its number.
const std::error_category& win32_category();

// Closes a kernel handle when it goes out of scope. Both NULL and INVALID_HANDLE_VALUE mean none.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset(HANDLE handle = nullptr) {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

// COM on the calling thread for as long as the object lives. A thread whose COM is already set up
// in the other apartment kind keeps it; calls made then still work in that apartment.
class ComScope {
  public:
    explicit ComScope(DWORD apartment = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

  private:
    bool initialized_ = false;
};

}  // namespace vyrel::platform::windows
