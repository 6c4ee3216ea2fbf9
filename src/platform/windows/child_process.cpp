// Child processes on Windows: CreateProcessW with one pipe for both output streams, no console
// window, and a job object that ends the child (and what it starts) with us.
#include "platform/child_process.hpp"

#include <mutex>
#include <system_error>
#include <vector>

#include "platform/process_lines.hpp"
#include "platform/windows/process_command_line.hpp"
#include "platform/windows/win_support.hpp"

namespace vyrel::platform {
namespace {

using windows::Handle;

// The codes wait_for_exit reports after terminate() and kill(): the ones the same requests give on
// Linux (128 + SIGTERM, 128 + SIGKILL), so callers need not tell the systems apart.
constexpr UINT TERMINATED_EXIT_CODE = 128 + 15;
constexpr UINT KILLED_EXIT_CODE = 128 + 9;

// A duplicate of our standard input that the child may inherit; none when we have none.
Handle inheritable_standard_input() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return Handle(copy);
}

// A job whose processes are killed when the last handle to it closes: ours, at the latest when this
// process ends. Not valid, with the reason in GetLastError(), when it cannot be made.
Handle kill_on_close_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return job;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD error = ::GetLastError();
        job.reset();
        ::SetLastError(error);
    }
    return job;
}

}  // namespace

struct ChildProcess::Impl {
    Handle process;
    Handle job;
    Handle output;  // our end of the pipe
    DWORD pid = 0;
    std::string buffer;
    bool output_ended = false;

    std::mutex mutex;
    bool collected = false;
    int exit_code = -1;

    bool end_locked(UINT code) {
        if (collected) return true;
        // The job holds the child and everything it started.
        if (::TerminateJobObject(job.get(), code)) return true;
        return ::TerminateProcess(process.get(), code) != FALSE;
    }

    void collect_locked() {
        if (collected) return;
        DWORD code = 0;
        if (::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE) {
            collected = true;
            exit_code = static_cast<int>(code);
        }
    }
};

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& arguments,
                                                  std::error_code& ec) {
    const auto failed = [&ec](DWORD error) {
        ec.assign(static_cast<int>(error), windows::win32_category());
        return std::shared_ptr<ChildProcess>();
    };
    if (arguments.empty()) return failed(ERROR_INVALID_PARAMETER);
    const std::wstring program = windows::widen(arguments[0]);
    std::wstring command_line = windows::command_line_from_arguments(arguments);

    // The pipe: our end is not inherited, the child's is, and only that one is handed over below.
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return failed(::GetLastError());
    Handle output(read_end);
    Handle child_output(write_end);
    ::SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);
    Handle input = inheritable_standard_input();

    // Nothing else of ours may reach the child: sockets are inheritable by default, and a
    // cloudflared that inherited our listening socket would keep the port after we have gone.
    HANDLE inherited[2] = {child_output.get(), input.get()};
    const DWORD inherited_count = input.valid() ? 2 : 1;
    SIZE_T attribute_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<unsigned char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size))
        return failed(::GetLastError());
    struct AttributeListCleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributeListCleanup() { ::DeleteProcThreadAttributeList(list); }
    } cleanup{attributes};
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                     inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
        return failed(::GetLastError());
    }

    Handle job = kill_on_close_job();
    if (!job.valid()) return failed(::GetLastError());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = child_output.get();
    startup.StartupInfo.hStdError = child_output.get();
    startup.lpAttributeList = attributes;

    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that nothing it starts can escape the job.
    const DWORD flags =
        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          nullptr, &startup.StartupInfo, &info)) {
        return failed(::GetLastError());
    }
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        const DWORD error = ::GetLastError();
        ::TerminateProcess(process.get(), 1);
        return failed(error);
    }
    ::ResumeThread(thread.get());
    // Only the child holds the write end now: its end (and its children's) ends our reads.
    child_output.reset();

    auto impl = std::make_unique<Impl>();
    impl->process = std::move(process);
    impl->job = std::move(job);
    impl->output = std::move(output);
    impl->pid = info.dwProcessId;
    ec.clear();
    return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->collected) {
        impl_->end_locked(KILLED_EXIT_CODE);
        ::WaitForSingleObject(impl_->process.get(), INFINITE);
        impl_->collect_locked();
    }
}

std::optional<std::string> ChildProcess::read_line(std::error_code& ec) {
    ec.clear();
    auto& buffer = impl_->buffer;
    for (;;) {
        if (auto line = take_line(buffer, MAX_LINE_BYTES, impl_->output_ended)) return line;
        if (impl_->output_ended) return std::nullopt;
        char chunk[4096];
        DWORD got = 0;
        if (!::ReadFile(impl_->output.get(), chunk, sizeof chunk, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            // Every writer has closed its end: the output is over.
            if (error != ERROR_BROKEN_PIPE) {
                ec.assign(static_cast<int>(error), windows::win32_category());
                return std::nullopt;
            }
            impl_->output_ended = true;
        } else if (got == 0) {
            impl_->output_ended = true;
        } else {
            buffer.append(chunk, got);
        }
    }
}

bool ChildProcess::terminate() noexcept {
    // A child without a console window cannot be sent Ctrl+Break; ending it is the one way.
    std::lock_guard lock(impl_->mutex);
    return impl_->end_locked(TERMINATED_EXIT_CODE);
}

bool ChildProcess::kill() noexcept {
    std::lock_guard lock(impl_->mutex);
    return impl_->end_locked(KILLED_EXIT_CODE);
}

int ChildProcess::wait_for_exit() {
    // The handle stays ours until destruction, so waiting needs no lock.
    ::WaitForSingleObject(impl_->process.get(), INFINITE);
    std::lock_guard lock(impl_->mutex);
    impl_->collect_locked();
    return impl_->exit_code;
}

int ChildProcess::pid() const noexcept { return static_cast<int>(impl_->pid); }

}  // namespace vyrel::platform
