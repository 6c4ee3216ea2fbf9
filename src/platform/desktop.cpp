#include "platform/desktop.hpp"

#include <string>

namespace vyrel::platform {
namespace {

class LaunchCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "launch"; }
    std::string message(int code) const override {
        switch (static_cast<LaunchError>(code)) {
            case LaunchError::no_folder:
                return "no folder given";
            case LaunchError::not_a_folder:
                return "not a folder";
            case LaunchError::not_a_web_address:
                return "not a web address";
            case LaunchError::not_started:
                return "the program could not be started";
        }
        return "launch error " + std::to_string(code);
    }
};

}  // namespace

const std::error_category& launch_category() {
    static const LaunchCategory category;
    return category;
}

std::error_code make_error_code(LaunchError error) { return {static_cast<int>(error), launch_category()}; }

std::error_code make_error_code(ToastError error) { return {static_cast<int>(error), toast_category()}; }

}  // namespace vyrel::platform
