#include "platform/code_signature.hpp"

namespace vyrel::platform {

// Nothing to check: the Linux release is not signed; its SHA-256 is the test.
std::optional<CodeSignature> check_code_signature(const std::filesystem::path&, const std::string&,
                                                  std::error_code& ec) {
    ec.clear();
    return CodeSignature::none;
}

}  // namespace vyrel::platform
