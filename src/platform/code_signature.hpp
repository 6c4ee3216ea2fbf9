#pragma once
// Whether a program file we downloaded carries its publisher's signature, before we run it.
#include <filesystem>
#include <string>

namespace vyrel::platform {

enum class CodeSignature {
    none,     // the file carries no signature (or the system checks none: Linux)
    trusted,  // valid, trusted, and issued to the expected signer
};

// Windows: an Authenticode signature, when the file has one, must be valid and trusted
// (WinVerifyTrust, the whole chain checked for revocation) and its signer's certificate must be
// issued to `expected_signer` (the subject's display name, compared exactly). A file without any
// signature gives `none`; the caller decides whether that is enough.
// Throws std::runtime_error saying what failed when a signature is there and fails the check.
// Linux: release builds carry no signature that the system checks: always `none`.
CodeSignature check_code_signature(const std::filesystem::path& file, const std::string& expected_signer);

}  // namespace vyrel::platform
