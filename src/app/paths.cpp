#include "app/paths.hpp"

#include "platform/system.hpp"

namespace vyrel {

std::filesystem::path get_app_dir() { return platform::executable_dir(); }

std::filesystem::path get_bundle_dir() { return platform::executable_dir(); }

}  // namespace vyrel
