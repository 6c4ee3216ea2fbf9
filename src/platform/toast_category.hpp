#pragma once
// The category of ToastError, worded by the notifier that is built in: each implementation of
// show_toast defines toast_category() as one of these with its own words.
#include <string>
#include <system_error>

#include "platform/desktop.hpp"

namespace vyrel::platform {

struct ToastWords {
    const char* unreachable;
    const char* refused;
    const char* did_not_start;
    const char* no_answer;
    const char* held_up;
};

class ToastCategory : public std::error_category {
  public:
    explicit constexpr ToastCategory(ToastWords words) : words_(words) {}
    const char* name() const noexcept override { return "toast"; }
    std::string message(int code) const override {
        switch (static_cast<ToastError>(code)) {
            case ToastError::unreachable:
                return words_.unreachable;
            case ToastError::refused:
                return words_.refused;
            case ToastError::did_not_start:
                return words_.did_not_start;
            case ToastError::no_answer:
                return words_.no_answer;
            case ToastError::held_up:
                return words_.held_up;
        }
        return "toast error " + std::to_string(code);
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        const auto error = static_cast<ToastError>(code);
        if (error == ToastError::no_answer || error == ToastError::held_up) return std::errc::timed_out;
        return {code, *this};
    }

  private:
    ToastWords words_;
};

}  // namespace vyrel::platform
