// The shortcut module for the MinGW cross-build, which has no property-list writer (there is no
// MinGW build of libplist on the build machine). It is built instead of core/shortcut.cpp; the
// route then answers 500 with this reason in the console. Builds with libplist (Linux, MSVC with
// vcpkg) use the real module.
#include <stdexcept>

#include "core/shortcut.hpp"

namespace vyrel {
namespace {

[[noreturn]] void unavailable() {
    throw std::runtime_error("this build cannot write the shortcut file: it was made without libplist");
}

}  // namespace

std::vector<std::uint8_t> generate_shortcut_plist(std::string_view) { unavailable(); }

std::vector<std::uint8_t> generate_shortcut_plist(std::string_view, std::string_view) { unavailable(); }

}  // namespace vyrel
