#include "platform/instance.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {
namespace {

using windows::Handle;

// The shared block a holder writes and later starts read.
enum NoteState : LONG { note_starting = 0, note_serving = 1, note_leaving = 2 };
struct SharedNote {
    LONG state;
    DWORD process_id;
    DWORD length;
    char text[MAX_INSTANCE_NOTE];
};

constexpr std::chrono::milliseconds POLL_STEP{50};

std::error_code last_error() { return {static_cast<int>(::GetLastError()), windows::win32_category()}; }

// The names of the claim's objects in this session's namespace.
std::wstring object_name(const std::string& name, std::wstring_view part) {
    return L"Local\\" + windows::widen(name) + std::wstring(part);
}

// A view of the shared block that unmaps itself.
class NoteView {
  public:
    NoteView(HANDLE mapping, DWORD access)
        : view_(static_cast<SharedNote*>(::MapViewOfFile(mapping, access, 0, 0, sizeof(SharedNote)))) {}
    ~NoteView() {
        if (view_ != nullptr) ::UnmapViewOfFile(view_);
    }
    NoteView(const NoteView&) = delete;
    NoteView& operator=(const NoteView&) = delete;
    SharedNote* get() const { return view_; }

  private:
    SharedNote* view_;
};

LONG read_state(const SharedNote& note) {
    const LONG state = *static_cast<const volatile LONG*>(&note.state);
    std::atomic_thread_fence(std::memory_order_acquire);  // the text is read after the state
    return state;
}

void write_state(SharedNote& note, NoteState state) {
    ::InterlockedExchange(&note.state, state);  // a full barrier: the text is in place before
}

}  // namespace

std::string instance_name(const std::filesystem::path& app_dir) {
    return instance_name_from_key(windows::narrow(windows::lower_case(app_dir.lexically_normal().wstring())));
}

struct InstanceClaim::Impl {
    Handle mutex;
    Handle mapping;
    std::unique_ptr<NoteView> view;
    Handle show_event;
    Handle stop_event{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::function<void()> on_show;
    std::thread responder;
    std::atomic<bool> withdrawn{false};

    ~Impl() {
        view.reset();
        // Fails harmlessly when another thread than the claiming one gets here: closing the last
        // handle frees the name all the same, and the process's end abandons the mutex.
        if (mutex.valid()) ::ReleaseMutex(mutex.get());
    }

    void respond() const {
        const HANDLE events[2] = {show_event.get(), stop_event.get()};
        while (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) on_show();
    }
};

InstanceClaim::InstanceClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceClaim::~InstanceClaim() { withdraw(); }

std::unique_ptr<InstanceClaim> InstanceClaim::claim(const std::string& name, std::error_code& ec) {
    auto impl = std::make_unique<Impl>();
    impl->mutex.reset(::CreateMutexW(nullptr, FALSE, object_name(name, L"").c_str()));
    if (!impl->mutex.valid() || !impl->stop_event.valid()) {
        ec = last_error();
        return nullptr;
    }
    // Owning the mutex is the claim; a mutex left by a holder that ended without a word is ours too.
    const DWORD waited = ::WaitForSingleObject(impl->mutex.get(), 0);
    if (waited == WAIT_TIMEOUT) {
        impl->mutex.reset();
        ec = std::make_error_code(std::errc::device_or_resource_busy);
        return nullptr;
    }
    if (waited == WAIT_FAILED) {
        ec = last_error();
        return nullptr;
    }
    impl->mapping.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                             sizeof(SharedNote), object_name(name, L"-note").c_str()));
    if (!impl->mapping.valid()) {
        ec = last_error();
        return nullptr;
    }
    impl->view = std::make_unique<NoteView>(impl->mapping.get(), FILE_MAP_WRITE);
    impl->show_event.reset(::CreateEventW(nullptr, FALSE, FALSE, object_name(name, L"-show").c_str()));
    if (impl->view->get() == nullptr || !impl->show_event.valid()) {
        ec = last_error();
        return nullptr;
    }
    // A block or event an earlier holder left behind (a later start still had it open) starts afresh.
    write_state(*impl->view->get(), note_starting);
    ::ResetEvent(impl->show_event.get());
    ec.clear();
    return std::unique_ptr<InstanceClaim>(new InstanceClaim(std::move(impl)));
}

void InstanceClaim::start_serving(const std::string& note, std::function<void()> on_show) {
    SharedNote& shared = *impl_->view->get();
    std::memcpy(shared.text, note.data(), note.size());
    shared.length = static_cast<DWORD>(note.size());
    shared.process_id = ::GetCurrentProcessId();
    write_state(shared, note_serving);
    if (on_show) {
        impl_->on_show = std::move(on_show);
        impl_->responder = std::thread([impl = impl_.get()] { impl->respond(); });
    }
}

void InstanceClaim::withdraw() {
    if (impl_->withdrawn.exchange(true)) return;
    write_state(*impl_->view->get(), note_leaving);
    ::SetEvent(impl_->stop_event.get());
    if (impl_->responder.joinable()) impl_->responder.join();
}

struct RunningInstance::Impl {
    std::string name;
    std::string note;
    DWORD process_id = 0;
};

RunningInstance::RunningInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RunningInstance::~RunningInstance() = default;

const std::string& RunningInstance::note() const { return impl_->note; }

std::unique_ptr<RunningInstance> RunningInstance::find(const std::string& name,
                                                       std::chrono::milliseconds timeout,
                                                       std::error_code& ec) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The block lives as long as its holder (a start reading it holds it only for the read).
        const Handle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, object_name(name, L"-note").c_str()));
        if (!mapping.valid()) {
            ec = std::make_error_code(std::errc::no_such_process);
            return nullptr;
        }
        const NoteView view(mapping.get(), FILE_MAP_READ);
        if (view.get() == nullptr) {
            ec = last_error();
            return nullptr;
        }
        const SharedNote& shared = *view.get();
        const LONG state = read_state(shared);
        if (state == note_serving) {
            auto impl = std::make_unique<Impl>();
            impl->name = name;
            impl->process_id = shared.process_id;
            impl->note.assign(shared.text, std::min<std::size_t>(shared.length, MAX_INSTANCE_NOTE));
            ec.clear();
            return std::unique_ptr<RunningInstance>(new RunningInstance(std::move(impl)));
        }
        if (state == note_leaving) {
            ec = std::make_error_code(std::errc::no_such_process);
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ec = std::make_error_code(std::errc::timed_out);
            return nullptr;
        }
        std::this_thread::sleep_for(POLL_STEP);
    }
}

bool RunningInstance::ask_to_show(std::error_code& ec) {
    // Windows lets the holder take the foreground only when the foreground process, this start,
    // says so. It may refuse when this start is not in the foreground itself; the window still
    // comes up, only without the focus.
    ::AllowSetForegroundWindow(impl_->process_id);
    const Handle show(::OpenEventW(EVENT_MODIFY_STATE, FALSE, object_name(impl_->name, L"-show").c_str()));
    if (!show.valid() || !::SetEvent(show.get())) {
        ec = last_error();
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
