// Authenticode: WinVerifyTrust for the signature and its chain, then the signer's certificate
// from the file's signed message for the publisher's name.
#include "platform/code_signature.hpp"

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <vector>

namespace vyrel::platform {
namespace {

using windows::narrow;

std::string trust_error_text(LONG status) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
            return "the file is not signed";
        case TRUST_E_BAD_DIGEST:
            return "the file was changed after it was signed";
        case TRUST_E_EXPLICIT_DISTRUST:
            return "the signature is explicitly distrusted";
        case TRUST_E_SUBJECT_NOT_TRUSTED:
            return "the signer is not trusted";
        case CERT_E_REVOKED:
            return "the signer's certificate was revoked";
        case CERT_E_EXPIRED:
            return "the signer's certificate has expired";
        case CERT_E_UNTRUSTEDROOT:
            return "the signature's chain ends in an untrusted root";
        case CERT_E_CHAINING:
            return "the signature's chain cannot be built";
        default:
            return windows::error_text(static_cast<DWORD>(status));
    }
}

// WinVerifyTrust's status, described by trust_error_text.
class AuthenticodeCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "authenticode"; }
    std::string message(int status) const override { return trust_error_text(status); }
};

enum class Trust { unsigned_file, trusted, refused };

// Whether the file's signature holds; `unsigned_file` when it carries none at all, `refused` (with
// `ec` set) when it has one that fails.
Trust check_trust(const std::wstring& path, std::error_code& ec) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    const DWORD detail = ::GetLastError();
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status == ERROR_SUCCESS) return Trust::trusted;
    // "No signature" also stands for a file the trust providers cannot take apart; only these
    // details mean that there simply is none.
    if (static_cast<HRESULT>(status) == TRUST_E_NOSIGNATURE &&
        (static_cast<HRESULT>(detail) == TRUST_E_NOSIGNATURE ||
         static_cast<HRESULT>(detail) == TRUST_E_SUBJECT_FORM_UNKNOWN ||
         static_cast<HRESULT>(detail) == TRUST_E_PROVIDER_UNKNOWN)) {
        return Trust::unsigned_file;
    }
    static const AuthenticodeCategory category;
    ec.assign(static_cast<int>(status), category);
    return Trust::refused;
}

// The display name of the certificate that signed the file (the primary signer); empty, with `ec`
// set, when the signature names none that can be read.
std::string signer_name(const std::wstring& path, std::error_code& ec) {
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    DWORD encoding = 0;
    DWORD content = 0;
    DWORD format = 0;
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                            CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &message,
                            nullptr)) {
        ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
        return {};
    }
    std::string name;
    DWORD size = 0;
    if (::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
        std::vector<unsigned char> buffer(size);
        if (::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
            const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
            CERT_INFO wanted{};
            wanted.Issuer = signer->Issuer;
            wanted.SerialNumber = signer->SerialNumber;
            PCCERT_CONTEXT certificate = ::CertFindCertificateInStore(
                store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
            if (certificate != nullptr) {
                const DWORD length =
                    ::CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
                std::wstring wide(length, L'\0');
                ::CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, wide.data(),
                                     length);
                if (!wide.empty() && wide.back() == L'\0') wide.pop_back();
                name = narrow(wide);
                ::CertFreeCertificateContext(certificate);
            }
        }
    }
    ::CryptMsgClose(message);
    ::CertCloseStore(store, 0);
    if (name.empty()) ec = SignatureError::no_signer;
    return name;
}

}  // namespace

std::optional<CodeSignature> check_code_signature(const std::filesystem::path& file,
                                                  const std::string& expected_signer, std::error_code& ec) {
    ec.clear();
    const std::wstring path = file.wstring();
    switch (check_trust(path, ec)) {
        case Trust::unsigned_file:
            return CodeSignature::none;
        case Trust::refused:
            return std::nullopt;
        case Trust::trusted:
            break;
    }
    const std::string signer = signer_name(path, ec);
    if (ec) return std::nullopt;
    if (signer != expected_signer) {
        ec = SignatureError::other_signer;
        return std::nullopt;
    }
    return CodeSignature::trusted;
}

}  // namespace vyrel::platform
