#pragma once
// How many received files the save folder holds (count_received_files), counted on the disk's threads.
// Every page asks again after each save it hears of, so requests come in bursts: a count that started
// after a request was made answers that request too, and a burst costs a count or two, not one each.
// No answer is older than its request.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/io_threads.hpp"

namespace vyrel {

class FolderCount {
  public:
    // The received files in `folder`, counted after this call began. Throws
    // std::filesystem::filesystem_error when the folder cannot be read. Server thread.
    boost::asio::awaitable<std::size_t> count(std::filesystem::path folder);

  private:
    // On the lane: the last count, if it started after request `asked`, else a new one.
    std::size_t count_for_(const std::filesystem::path& folder, std::uint64_t asked);

    IoThreads::Lane lane_ = IoThreads::instance().new_lane();
    std::atomic<std::uint64_t> requests_{0};
    // On the lane only: the last count, its folder, and the requests made before it started.
    std::size_t last_count_ = 0;
    std::filesystem::path last_folder_;
    std::uint64_t last_covers_ = 0;
};

}  // namespace vyrel
