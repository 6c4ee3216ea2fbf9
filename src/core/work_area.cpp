#include "core/work_area.hpp"

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <system_error>
#include <utility>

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

WorkFolders::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), folder_(std::move(other.folder_)) {}

WorkFolders::Hold& WorkFolders::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        folder_ = std::move(other.folder_);
    }
    return *this;
}

void WorkFolders::Hold::release() {
    if (WorkFolders* owner = std::exchange(owner_, nullptr)) owner->release_(folder_);
}

WorkFolders::~WorkFolders() { stop(); }

void WorkFolders::start(boost::asio::any_io_executor executor) { executor_ = std::move(executor); }

void WorkFolders::stop() {
    executor_.reset();
    *alive_ = false;  // the waits left on the loop are dropped with it
    alive_ = std::make_shared<bool>(true);
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (it->second.holds > 0) {
            ++it;
            continue;
        }
        remove_work_folder_if_empty(it->first);
        it = folders_.erase(it);
    }
}

WorkFolders::Hold WorkFolders::hold(const std::filesystem::path& save_folder, std::error_code& ec) {
    std::filesystem::path folder = upload_work_folder(save_folder);
    // Made again even when it should be there: someone may have removed it meanwhile.
    if (!platform::create_hidden_folder(folder, ec)) return {};
    ++folders_[folder].holds;
    return Hold(*this, std::move(folder));
}

void WorkFolders::remove_if_unused(const std::filesystem::path& save_folder) {
    const std::filesystem::path folder = upload_work_folder(save_folder);
    const auto found = folders_.find(folder);
    if (found != folders_.end() && found->second.holds > 0) return;
    remove_work_folder_if_empty(folder);
}

void WorkFolders::release_(const std::filesystem::path& folder) {
    const auto found = folders_.find(folder);
    if (found == folders_.end() || found->second.holds == 0 || --found->second.holds > 0) return;
    const std::uint64_t release = ++found->second.releases;
    if (!executor_) {
        folders_.erase(found);
        remove_work_folder_if_empty(folder);
        return;
    }
    remove_later_(folder, release);
}

void WorkFolders::remove_later_(const std::filesystem::path& folder, std::uint64_t release) {
    auto timer = std::make_shared<boost::asio::steady_timer>(*executor_, linger_);
    timer->async_wait([this, timer, folder, release, alive = alive_](const std::error_code& ec) {
        if (ec || !*alive) return;
        const auto found = folders_.find(folder);
        // Held again since, or let go of again later (that release's own wait decides).
        if (found == folders_.end() || found->second.holds > 0 || found->second.releases != release) return;
        folders_.erase(found);
        remove_work_folder_if_empty(folder);
    });
}

}  // namespace vyrel
