#include "platform/code_signature.hpp"

// The error category of the signature check, the same on every system.
namespace vyrel::platform {
namespace {

class SignatureCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "code signature"; }
    std::string message(int code) const override {
        switch (static_cast<SignatureError>(code)) {
            case SignatureError::other_signer:
                return "signed by someone else";
            case SignatureError::no_signer:
                return "the signature names no signer";
        }
        return "code signature error " + std::to_string(code);
    }
};

}  // namespace

const std::error_category& signature_category() {
    static const SignatureCategory category;
    return category;
}

std::error_code make_error_code(SignatureError error) {
    return {static_cast<int>(error), signature_category()};
}

}  // namespace vyrel::platform
