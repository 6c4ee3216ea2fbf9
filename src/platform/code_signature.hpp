#pragma once
// Whether a program file we downloaded carries its publisher's signature, before we run it.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

namespace vyrel::platform {

enum class CodeSignature {
    none,     // the file carries no signature (or the system checks none: Linux)
    trusted,  // valid, trusted, and issued to the expected signer
};

// The refusals that are this check's own; the system's reasons come with the system's codes.
enum class SignatureError {
    other_signer = 1,  // "signed by someone else"
    no_signer,         // "the signature names no signer"
};
const std::error_category& signature_category();
std::error_code make_error_code(SignatureError error);

// Windows: an Authenticode signature, when the file has one, must be valid and trusted
// (WinVerifyTrust, the whole chain checked for revocation) and its signer's certificate must be
// issued to `expected_signer` (the subject's display name, compared exactly). A file without any
// signature gives `none`; the caller decides whether that is enough. A signature that is there and
// fails gives std::nullopt with `ec` set: WinVerifyTrust's status (its message in our words: "the
// file was changed after it was signed", "the signature's chain ends in an untrusted root", ...),
// the system's error when the signature cannot be read, or a SignatureError.
// Linux: release builds carry no signature that the system checks: always `none`.
std::optional<CodeSignature> check_code_signature(const std::filesystem::path& file,
                                                  const std::string& expected_signer, std::error_code& ec);

}  // namespace vyrel::platform

template <>
struct std::is_error_code_enum<vyrel::platform::SignatureError> : std::true_type {};
