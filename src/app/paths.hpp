#pragma once
// Where the program's own files are: settings beside the executable, the page's files in app/.
#include <filesystem>

namespace vyrel {

// The folder of the settings file: the executable's folder.
std::filesystem::path get_app_dir();

// The folder that holds app/ with the page's files: the executable's folder too, since the build
// copies app/ beside the executable.
std::filesystem::path get_bundle_dir();

}  // namespace vyrel
