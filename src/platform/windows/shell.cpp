// Handing folders and web addresses to the shell: the default action of the item, and Explorer
// itself as the second way for a folder.

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <shellapi.h>
// clang-format on

#include <cwctype>
#include <string>
#include <system_error>
#include <vector>

#include "platform/desktop.hpp"

namespace vyrel::platform {
namespace {

using windows::narrow;
using windows::widen;

bool failed(LaunchError error, std::error_code& ec) {
    ec = error;
    return false;
}

bool failed_with_last_error(std::error_code& ec) {
    ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
    return false;
}

bool started(std::error_code& ec) {
    ec.clear();
    return true;
}

// The shell's default action on `target`; `Verb` null means the item's own default.
bool shell_execute(const std::wstring& target, std::error_code& ec) {
    // Shell extensions may need COM on this thread; SEE_MASK_NOASYNC makes the call finish its
    // work before it returns, so COM can be let go right after.
    windows::ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = nullptr;
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) return failed_with_last_error(ec);
    return started(ec);
}

std::wstring absolute_text(const std::filesystem::path& folder) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    return absolute.make_preferred().wstring();
}

bool is_folder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// "http://host..." or "https://host...", with nothing in it that the shell could take apart.
bool is_web_address(const std::string& url) {
    std::string scheme;
    const auto colon = url.find("://");
    if (colon == std::string::npos) return false;
    for (char c : url.substr(0, colon))
        scheme.push_back(static_cast<char>(std::towlower(static_cast<unsigned char>(c))));
    if (scheme != "http" && scheme != "https") return false;
    if (colon + 3 >= url.size() || url[colon + 3] == '/') return false;  // no host
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f || c == '"') return false;
    }
    return true;
}

}  // namespace

bool open_folder(const std::filesystem::path& folder, std::error_code& ec, std::string& detail) {
    detail.clear();
    if (folder.empty()) return failed(LaunchError::no_folder, ec);
    const std::wstring path = absolute_text(folder);
    // The default action of a program file is to run it: only ever hand over a folder.
    if (!is_folder(path)) {
        detail = std::error_code(LaunchError::not_a_folder).message() + ": " + narrow(path);
        return failed(LaunchError::not_a_folder, ec);
    }
    return shell_execute(path, ec);
}

bool open_folder_fallback(const std::filesystem::path& folder, std::error_code& ec, std::string& detail) {
    detail.clear();
    if (folder.empty()) return failed(LaunchError::no_folder, ec);
    wchar_t windows_dir[MAX_PATH] = {};
    const UINT length = ::GetWindowsDirectoryW(windows_dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return failed_with_last_error(ec);
    // The full path, so no explorer.exe from the current folder or the PATH is ever started.
    const std::wstring program = std::wstring(windows_dir) + L"\\explorer.exe";
    // Explorer reads its command line in its own way; a path (which cannot hold a quote) in quotes
    // is what it understands.
    std::wstring command_line = L"explorer.exe \"" + folder.wstring() + L"\"";
    std::vector<wchar_t> writable(command_line.begin(), command_line.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return failed_with_last_error(ec);
    }
    // Not waited for: Explorer lives on by itself.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return started(ec);
}

bool open_url(const std::string& url, std::error_code& ec, std::string& detail) {
    detail.clear();
    // Only whole web addresses: anything else could be a local program or another scheme's handler.
    if (!is_web_address(url)) return failed(LaunchError::not_a_web_address, ec);
    return shell_execute(widen(url), ec);
}

}  // namespace vyrel::platform
