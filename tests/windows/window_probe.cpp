// The desktop test's view of a window from inside Wine, through the same Win32 calls any Windows
// program could make (no hooks in the program under test):
//   window_probe wait TITLE SECONDS   waits for a visible top-level window with exactly this title;
//                                     prints "client W H", "screen X Y" (the client area's origin)
//                                     and "frame X Y W H" (the whole window, title bar included)
//   window_probe hidden TITLE SECONDS waits until no visible window has this title (hidden or gone)
//   window_probe close TITLE          asks the window to close as its title bar's close button does
//   window_probe list                 prints the titles of the visible top-level windows
//   window_probe count TITLE          prints how many visible top-level windows have this title
//   window_probe foreground           prints the title of the window in the foreground
// Exit status 0 on success, 1 on a timeout or a missing window, 2 on bad usage.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring title_of(HWND window) {
    wchar_t text[512];
    const int length = ::GetWindowTextW(window, text, 512);
    return std::wstring(text, length > 0 ? length : 0);
}

void print_utf8(const std::wstring& text) {
    char utf8[2048];
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8,
                                           sizeof utf8, nullptr, nullptr);
    std::printf("%.*s\n", size, utf8);
}

// The visible top-level windows with exactly this title.
std::vector<HWND> visible_windows(const std::wstring& title) {
    struct Search {
        const std::wstring* title;
        std::vector<HWND> found;
    } search{&title, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            if (::IsWindowVisible(window) && title_of(window) == *s.title) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND visible_window(const std::wstring& title) {
    const auto found = visible_windows(title);
    return found.empty() ? nullptr : found.front();
}

// Polls `done` until it holds or `seconds` have passed.
template <typename Done>
bool wait_until(double seconds, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    const std::wstring command = argv[1];
    const std::wstring title = argc > 2 ? argv[2] : L"";
    const double seconds = argc > 3 ? std::wcstod(argv[3], nullptr) : 0;
    if (command == L"wait") {
        HWND window = nullptr;
        if (!wait_until(seconds, [&] { return (window = visible_window(title)) != nullptr; })) return 1;
        RECT client{};
        ::GetClientRect(window, &client);
        POINT origin{0, 0};
        ::ClientToScreen(window, &origin);
        RECT frame{};
        ::GetWindowRect(window, &frame);
        std::printf("client %ld %ld\nscreen %ld %ld\nframe %ld %ld %ld %ld\n", client.right - client.left,
                    client.bottom - client.top, origin.x, origin.y, frame.left, frame.top,
                    frame.right - frame.left, frame.bottom - frame.top);
        return 0;
    }
    if (command == L"list") {
        // Every visible top-level window's title, for a failing test's message.
        ::EnumWindows(
            [](HWND window, LPARAM) -> BOOL {
                const std::wstring text = title_of(window);
                if (::IsWindowVisible(window) && !text.empty()) print_utf8(text);
                return TRUE;
            },
            0);
        return 0;
    }
    if (command == L"count") {
        std::printf("%zu\n", visible_windows(title).size());
        return 0;
    }
    if (command == L"foreground") {
        HWND window = ::GetForegroundWindow();
        if (window == nullptr) return 1;
        print_utf8(title_of(window));
        return 0;
    }
    if (command == L"hidden")
        return wait_until(seconds, [&] { return visible_window(title) == nullptr; }) ? 0 : 1;
    if (command == L"close") {
        HWND window = visible_window(title);
        if (window == nullptr) return 1;
        return ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
    }
    return 2;
}
