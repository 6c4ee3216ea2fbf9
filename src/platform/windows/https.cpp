// HTTPS downloads with WinHTTP (the system's certificate store, proxy settings and TLS).
#include "platform/https.hpp"

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vyrel::platform {
namespace {

using windows::widen;

constexpr DWORD MAX_REDIRECTS = 10;

std::string winhttp_error_text(DWORD code) {
    // The common ones in our own words: not every system has WinHTTP's message texts.
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "timed out";
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return "cancelled";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server's name cannot be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "cannot connect to the server";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the server's certificate is not trusted";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "a redirect could not be followed";
        default:
            break;
    }
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
            ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::string text;
        if (length > 0 && buffer != nullptr) text = windows::narrow(std::wstring_view(buffer, length));
        if (buffer != nullptr) ::LocalFree(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (!text.empty()) return text;
        return "WinHTTP error " + std::to_string(code);
    }
    return windows::error_text(code);
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + winhttp_error_text(::GetLastError()));
}

class InternetHandle {
  public:
    explicit InternetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle_; }
    HINTERNET release() { return std::exchange(handle_, nullptr); }

  private:
    HINTERNET handle_;
};

DWORD milliseconds(std::chrono::seconds seconds) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(seconds).count();
    return static_cast<DWORD>(std::clamp<long long>(ms, 1, 0x7fffffff));
}

// Closing a request handle is how a blocked synchronous WinHTTP call is made to give up. This
// watcher asks `cancelled` once a second and closes the request when the answer is yes.
class CancelWatch {
  public:
    CancelWatch(const std::function<bool()>& cancelled, HINTERNET request)
        : cancelled_(cancelled), request_(request) {
        if (cancelled_) thread_ = std::thread([this] { run(); });
    }
    ~CancelWatch() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (!closed_) ::WinHttpCloseHandle(request_);
    }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

    bool cancelled() {
        std::lock_guard lock(mutex_);
        return closed_ || (cancelled_ && cancelled_());
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (wake_.wait_for(lock, std::chrono::seconds(1), [&] { return done_; })) break;
            if (cancelled_()) {
                closed_ = true;
                ::WinHttpCloseHandle(request_);
                break;
            }
        }
    }

    const std::function<bool()>& cancelled_;
    HINTERNET request_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool closed_ = false;
    std::thread thread_;
};

// The system's proxy settings (WPAD and the PAC file included, Windows 8.1 on); the older flag where
// that one is unknown.
HINTERNET open_session(const std::wstring& agent) {
    HINTERNET session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session != nullptr) return session;
    return ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
}

}  // namespace

void https_get(const std::string& url, const HttpsGetOptions& options,
               const std::function<bool(const char*, std::size_t)>& write) {
    if (!options.ca_bundle.empty()) {
        throw std::runtime_error(
            "a certificate file cannot be used here: Windows verifies against its own store");
    }
    const std::wstring wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        fail("not a valid address: " + url);
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) throw std::runtime_error("only HTTPS is allowed: " + url);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const std::wstring agent = widen(options.user_agent.empty() ? "Vyrel" : options.user_agent);
    InternetHandle session(open_session(agent));
    if (session.get() == nullptr) fail("cannot set up the HTTPS client");
    const DWORD connect_ms = milliseconds(options.connect_timeout);
    // The receive time-out bounds every wait for data: a transfer that stalls this long gives up.
    ::WinHttpSetTimeouts(session.get(), static_cast<int>(connect_ms), static_cast<int>(connect_ms),
                         static_cast<int>(connect_ms), static_cast<int>(milliseconds(options.stall_timeout)));
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    if (!::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        // A system that does not know TLS 1.3 takes TLS 1.2 alone.
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        ::WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }

    InternetHandle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (connection.get() == nullptr) fail("cannot reach " + windows::narrow(host));
    HINTERNET request =
        ::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request == nullptr) fail("cannot make the request");
    CancelWatch watch(options.cancelled, request);  // owns the request handle from here on

    // Redirects are followed, but never from HTTPS to plain HTTP (that reply then ends the transfer
    // with its 3xx status); certificate and host name checks stay on.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = MAX_REDIRECTS;
    ::WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);

    const auto check_cancelled = [&] {
        if (watch.cancelled()) throw std::runtime_error("cancelled");
    };
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request, nullptr)) {
        check_cancelled();
        fail("cannot download " + url);
    }
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX)) {
        fail("no reply status from " + url);
    }
    // An error page never reaches the writer.
    if (status < 200 || status > 299) throw std::runtime_error("HTTP status " + std::to_string(status));

    std::vector<char> buffer(std::max<std::size_t>(1, options.piece_bytes));
    for (;;) {
        check_cancelled();
        DWORD got = 0;
        if (!::WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            check_cancelled();
            fail("the download broke off");
        }
        if (got == 0) break;
        if (!write(buffer.data(), got)) throw std::runtime_error("stopped by the writer");
    }
}

}  // namespace vyrel::platform
