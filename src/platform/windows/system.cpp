#include "platform/system.hpp"

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/windows/process_command_line.hpp"

namespace vyrel::platform {
namespace {

using windows::narrow;
using windows::widen;

std::optional<std::wstring> wide_environment_variable(const wchar_t* name) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(NO_ERROR);
        const DWORD length =
            ::GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();  // set, and empty
        }
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

// "\\?\C:\x" -> "C:\x" and "\\?\UNC\server\share" -> "\\server\share": the long form the system
// hands back is no path a user would recognise.
std::wstring without_long_prefix(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// The file's own path with links and junctions resolved; the given path when that cannot be had.
std::wstring final_path(const std::wstring& path) {
    windows::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return path;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return path;
        if (length < buffer.size()) return without_long_prefix(std::wstring(buffer.data(), length));
        buffer.resize(length + 1);
    }
}

bool is_plain_file(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::wstring> split(const std::wstring& list) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos) end = list.size();
        std::wstring part = list.substr(start, end - start);
        start = end + 1;
        // PATH entries may be quoted ("C:\Program Files\x"); the quotes are no part of the folder.
        part.erase(std::remove(part.begin(), part.end(), L'"'), part.end());
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

std::filesystem::path home_dir() {
    PWSTR folder = nullptr;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder)) && folder != nullptr) {
        std::filesystem::path result(folder);
        ::CoTaskMemFree(folder);
        if (!result.empty()) return result;
    } else if (folder != nullptr) {
        ::CoTaskMemFree(folder);
    }
    if (auto profile = wide_environment_variable(L"USERPROFILE"); profile && !profile->empty()) {
        return std::filesystem::path(*profile);
    }
    return std::filesystem::current_path();
}

std::filesystem::path executable_dir() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::filesystem::current_path();
        if (length < buffer.size()) {
            return std::filesystem::path(final_path(std::wstring(buffer.data(), length))).parent_path();
        }
        buffer.resize(buffer.size() * 2);  // the name was cut short
    }
}

std::string host_name() {
    DWORD length = 0;
    ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &length);
    if (length == 0) return {};
    std::vector<wchar_t> buffer(length + 1);
    length = static_cast<DWORD>(buffer.size());
    if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &length)) return {};
    return narrow(std::wstring_view(buffer.data(), length));
}

bool desktop_session_available() {
    // A service (or a scheduled task without a logged-on user) runs on a window station that
    // nobody sees: a window there would wait for a user who never comes.
    HWINSTA station = ::GetProcessWindowStation();
    if (station == nullptr) return false;
    USEROBJECTFLAGS flags{};
    if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void raise_open_file_limit() {
    // Nothing to raise: Windows has no per-process limit on sockets and kernel handles of this kind.
}

void release_free_memory() {
    // Coalesces the free blocks and decommits the large ones (the heap does that for very large
    // blocks by itself).
    HeapCompact(GetProcessHeap(), 0);
}

std::size_t open_file_limit() { return std::numeric_limits<std::size_t>::max(); }

std::vector<std::string> command_line_arguments(int, char**) {
    auto arguments = windows::process_arguments();
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

std::optional<std::string> environment_variable(const char* name) {
    // The wide variant: the narrow one would hand back the ANSI code page's idea of the value.
    const auto value = wide_environment_variable(widen(name).c_str());
    if (!value) return std::nullopt;
    return narrow(*value);
}

std::optional<std::filesystem::path> find_on_path(const std::string& name,
                                                  const std::optional<std::string>& search_path) {
    if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
    std::wstring folders;
    if (search_path) {
        folders = widen(*search_path);
    } else if (auto path = wide_environment_variable(L"PATH")) {
        folders = *path;
    }
    std::vector<std::wstring> extensions = split(wide_environment_variable(L"PATHEXT").value_or(L""));
    if (extensions.empty()) extensions = {L".COM", L".EXE", L".BAT", L".CMD"};

    const std::wstring wide_name = widen(name);
    // A name that already ends in one of the extensions is tried as it is first; then, as the
    // command processor does, with each extension added.
    std::vector<std::wstring> candidates;
    const auto dot = wide_name.rfind(L'.');
    if (dot != std::wstring::npos) {
        const std::wstring extension = windows::lower_case(wide_name.substr(dot));
        for (const auto& known : extensions) {
            if (windows::lower_case(known) == extension) {
                candidates.push_back(wide_name);
                break;
            }
        }
    }
    for (const auto& extension : extensions) candidates.push_back(wide_name + extension);

    for (const auto& folder : split(folders)) {
        for (const auto& candidate : candidates) {
            const std::filesystem::path file = std::filesystem::path(folder) / candidate;
            if (is_plain_file(file)) return file;
        }
    }
    return std::nullopt;
}

bool make_executable(const std::filesystem::path&, std::error_code& ec) {
    ec.clear();  // whether a file runs is its extension's business here, not a permission bit
    return true;
}

}  // namespace vyrel::platform
