#include "platform/windows/win_support.hpp"

#include <algorithm>
#include <cwctype>
#include <vector>

namespace vyrel::platform::windows {

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    // Without MB_ERR_INVALID_CHARS invalid bytes become U+FFFD instead of failing the call.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::wstring lower_case(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

std::wstring full_path(const std::filesystem::path& path, std::error_code& ec) {
    const std::wstring& text = path.native();
    std::wstring full(std::max<std::size_t>(text.size() + 1, MAX_PATH), L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            ec.assign(static_cast<int>(::GetLastError()), win32_category());
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            ec.clear();
            return full;
        }
        full.resize(length);  // the size it needs, its terminator included
    }
}

std::wstring long_path(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    if (text.size() < LONG_PATH_FROM || text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\"))
        return text;
    std::error_code ec;
    const std::wstring full = full_path(path, ec);
    if (ec) return text;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return text;
}

namespace {

// The system's own words for `code`; empty where it has none (Wine has none for many Winsock codes).
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) {
        text = narrow(std::wstring_view(buffer, length));
        while (!text.empty() &&
               (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
            text.pop_back();
    }
    if (buffer != nullptr) ::LocalFree(buffer);
    return text;
}

std::string numbered_text(DWORD code) { return "Windows error " + std::to_string(code); }

// Our words for the portable conditions a code without the system's words may stand for, as Linux
// puts them.
std::string condition_text(const std::error_condition& condition) {
    if (condition == std::errc::address_in_use) return "Address already in use";
    if (condition == std::errc::address_not_available) return "Cannot assign requested address";
    if (condition == std::errc::permission_denied) return "Permission denied";
    return {};
}

}  // namespace

std::string error_text(DWORD code) {
    std::string text = system_text(code);
    return text.empty() ? numbered_text(code) : text;
}

namespace {

class Win32Category : public std::error_category {
  public:
    const char* name() const noexcept override { return "win32"; }
    std::string message(int code) const override {
        const auto number = static_cast<DWORD>(code);
        if (std::string text = system_text(number); !text.empty()) return text;
        if (std::string text = condition_text(default_error_condition(code)); !text.empty()) return text;
        return numbered_text(number);
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (static_cast<DWORD>(code)) {
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS:
                return std::errc::file_exists;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                return std::errc::no_such_file_or_directory;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case WSAEACCES:
                return std::errc::permission_denied;
            case WSAEADDRINUSE:
                return std::errc::address_in_use;
            case WSAEADDRNOTAVAIL:
                return std::errc::address_not_available;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
                return std::errc::no_space_on_device;
            case ERROR_INVALID_NAME:
            case ERROR_INVALID_PARAMETER:
                return std::errc::invalid_argument;
            case ERROR_FILENAME_EXCED_RANGE:
                return std::errc::filename_too_long;
            default:
                return std::error_condition(code, *this);
        }
    }
};

}  // namespace

const std::error_category& win32_category() {
    static const Win32Category category;
    return category;
}

ComScope::ComScope(DWORD apartment) {
    const HRESULT result = ::CoInitializeEx(nullptr, apartment);
    initialized_ = SUCCEEDED(result);  // S_FALSE too: every successful call is paired with an uninit
}

ComScope::~ComScope() {
    if (initialized_) ::CoUninitialize();
}

}  // namespace vyrel::platform::windows
