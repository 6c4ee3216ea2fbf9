#include "platform/windows/app_identity.hpp"

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <propidl.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <cstring>
#include <stdexcept>

namespace vyrel::platform::windows {
namespace {

// System.AppUserModel.ID ({9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5), spelled out here so no
// property-key library needs to be linked.
const PROPERTYKEY APP_USER_MODEL_ID_KEY = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    T** put() { return &pointer_; }
    void** put_void() { return reinterpret_cast<void**>(&pointer_); }

  private:
    T* pointer_ = nullptr;
};

void check(HRESULT result, const char* what) {
    if (FAILED(result)) {
        throw std::runtime_error(std::string(what) + ": " + error_text(static_cast<DWORD>(result)));
    }
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// True when the link at `shortcut` already points at `target` with the id.
bool shortcut_is_right(const std::filesystem::path& shortcut, const std::wstring& target,
                       const std::wstring& id) {
    ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  link.put_void())))
        return false;
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put_void()))) return false;
    if (FAILED(file->Load(shortcut.c_str(), STGM_READ))) return false;
    wchar_t path[MAX_PATH] = {};
    if (link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH) != S_OK || !same_path(path, target))
        return false;
    ComPtr<IPropertyStore> store;
    if (FAILED(link->QueryInterface(IID_IPropertyStore, store.put_void()))) return false;
    PROPVARIANT value;
    PropVariantInit(&value);
    bool right = false;
    if (SUCCEEDED(store->GetValue(APP_USER_MODEL_ID_KEY, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal != nullptr) {
        right = id == value.pwszVal;
    }
    PropVariantClear(&value);
    return right;
}

}  // namespace

std::filesystem::path start_menu_programs_dir() {
    PWSTR folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_Programs, KF_FLAG_CREATE, nullptr, &folder);
    std::filesystem::path path;
    if (SUCCEEDED(result) && folder != nullptr) path = folder;
    if (folder != nullptr) ::CoTaskMemFree(folder);
    check(result, "the Start menu's folder cannot be found");
    return path;
}

bool ensure_app_shortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                         const std::string& app_id) {
    ComScope com;
    const std::wstring id = widen(app_id);
    const std::wstring target_text = target.wstring();
    if (shortcut_is_right(shortcut, target_text, id)) return false;

    ComPtr<IShellLinkW> link;
    check(
        ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()),
        "cannot make a shortcut");
    check(link->SetPath(target_text.c_str()), "cannot set the shortcut's target");
    check(link->SetWorkingDirectory(target.parent_path().c_str()), "cannot set the shortcut's folder");
    check(link->SetArguments(L""), "cannot set the shortcut's arguments");

    ComPtr<IPropertyStore> store;
    check(link->QueryInterface(IID_IPropertyStore, store.put_void()), "the shortcut has no properties");
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    const std::size_t bytes = (id.size() + 1) * sizeof(wchar_t);
    value.pwszVal = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
    if (value.pwszVal == nullptr) throw std::runtime_error("out of memory");
    std::memcpy(value.pwszVal, id.c_str(), bytes);
    const HRESULT set = store->SetValue(APP_USER_MODEL_ID_KEY, value);
    PropVariantClear(&value);
    check(set, "cannot set the application id");
    check(store->Commit(), "cannot keep the application id");

    std::error_code ec;
    std::filesystem::create_directories(shortcut.parent_path(), ec);
    ComPtr<IPersistFile> file;
    check(link->QueryInterface(IID_IPersistFile, file.put_void()), "cannot save the shortcut");
    check(file->Save(shortcut.c_str(), TRUE), "cannot save the shortcut");
    return true;
}

}  // namespace vyrel::platform::windows
