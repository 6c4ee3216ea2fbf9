#include "core/folder_count.hpp"

#include "core/received_log.hpp"

namespace vyrel {

boost::asio::awaitable<std::size_t> FolderCount::count(std::filesystem::path folder) {
    const std::uint64_t asked = ++requests_;
    // `folder` lives in this frame until the count is back.
    co_return co_await IoThreads::instance().run(
        lane_, [this, &folder, asked] { return count_for_(folder, asked); });
}

std::size_t FolderCount::count_for_(const std::filesystem::path& folder, std::uint64_t asked) {
    if (last_covers_ >= asked && last_folder_ == folder) return last_count_;
    // Every request made by now is covered by this count; a failure leaves the last one as it was.
    const std::uint64_t covers = requests_.load();
    const std::size_t counted = count_received_files(folder);
    last_count_ = counted;
    last_folder_ = folder;
    last_covers_ = covers;
    return counted;
}

}  // namespace vyrel
