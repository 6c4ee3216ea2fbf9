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

// WinHTTP's codes (and the Win32 ones it passes on), in the words of winhttp_error_text.
class WinHttpCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "winhttp"; }
    std::string message(int code) const override { return winhttp_error_text(static_cast<DWORD>(code)); }
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (static_cast<DWORD>(code)) {
            case ERROR_WINHTTP_TIMEOUT:
                return std::errc::timed_out;
            case ERROR_WINHTTP_OPERATION_CANCELLED:
                return std::errc::operation_canceled;
            case ERROR_WINHTTP_CANNOT_CONNECT:
                return std::errc::connection_refused;
            default:
                return {code, *this};
        }
    }
};

// The last error of the step `what`: `ec` gets the code, `detail` "what: description".
bool fail(const std::string& what, std::error_code& ec, std::string& detail) {
    static const WinHttpCategory category;
    ec.assign(static_cast<int>(::GetLastError()), category);
    detail = what + ": " + ec.message();
    return false;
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

// Sends the request that `watch` owns and hands the body of a 2xx reply to `write`.
bool transfer(const std::string& url, HINTERNET request, CancelWatch& watch, const HttpsGetOptions& options,
              const std::function<bool(const char*, std::size_t)>& write, std::error_code& ec,
              std::string& detail) {
    // Redirects are followed, but never from HTTPS to plain HTTP (that reply then ends the transfer
    // with its 3xx status); certificate and host name checks stay on.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = MAX_REDIRECTS;
    ::WinHttpSetOption(request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);

    const auto cancelled = [&] {
        if (!watch.cancelled()) return false;
        ec = std::make_error_code(std::errc::operation_canceled);
        detail.clear();
        return true;
    };
    if (!::WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request, nullptr)) {
        if (cancelled()) return false;
        return fail("cannot download " + url, ec, detail);
    }
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return fail("no reply status from " + url, ec, detail);
    }
    // An error page never reaches the writer.
    if (status < 200 || status > 299) {
        ec.assign(static_cast<int>(status), http_status_category());
        return false;
    }

    std::vector<char> buffer(std::max<std::size_t>(1, options.piece_bytes));
    for (;;) {
        if (cancelled()) return false;
        DWORD got = 0;
        if (!::WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) {
            if (cancelled()) return false;
            return fail("the download broke off", ec, detail);
        }
        if (got == 0) break;
        if (!write(buffer.data(), got)) {
            ec = HttpsError::stopped_by_writer;
            return false;
        }
    }
    ec.clear();
    return true;
}

}  // namespace

bool https_get(const std::string& url, const HttpsGetOptions& options,
               const std::function<bool(const char*, std::size_t)>& write, std::error_code& ec,
               std::string& detail) {
    detail.clear();
    if (!options.ca_bundle.empty()) {
        ec = HttpsError::certificate_file_not_accepted;
        return false;
    }
    const std::wstring wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts)) {
        return fail("not a valid address: " + url, ec, detail);
    }
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
        ec = HttpsError::not_https;
        detail = ec.message() + ": " + url;
        return false;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    const std::wstring agent = widen(options.user_agent.empty() ? "Vyrel" : options.user_agent);
    InternetHandle session(open_session(agent));
    if (session.get() == nullptr) return fail("cannot set up the HTTPS client", ec, detail);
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
    if (connection.get() == nullptr) return fail("cannot reach " + windows::narrow(host), ec, detail);
    HINTERNET request =
        ::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (request == nullptr) return fail("cannot make the request", ec, detail);
    CancelWatch watch(options.cancelled, request);  // owns the request handle from here on

    return transfer(url, request, watch, options, write, ec, detail);
}

}  // namespace vyrel::platform
