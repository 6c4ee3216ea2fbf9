#include "core/work_area.hpp"

#include <array>
#include <system_error>

#include "platform/files.hpp"
#include "platform/secure_random.hpp"
#include "text/hex.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {

std::filesystem::path upload_work_folder(const std::filesystem::path& save_folder) {
    return save_folder / path_from_utf8(std::string(UPLOAD_WORK_FOLDER));
}

std::string new_save_work_name() {
    std::array<unsigned char, 8> random{};
    std::error_code ec;
    if (!platform::secure_random_bytes(random, ec)) return {};
    return "." + to_hex(random) + std::string(SAVE_WORK_SUFFIX);
}

void remove_work_folder_if_empty(const std::filesystem::path& work_folder) {
    if (work_folder.filename() != path_from_utf8(std::string(UPLOAD_WORK_FOLDER))) return;  // not ours
    std::error_code ec;
    if (std::filesystem::is_empty(work_folder, ec) && !ec) platform::remove_file(work_folder, ec);
}

}  // namespace vyrel
