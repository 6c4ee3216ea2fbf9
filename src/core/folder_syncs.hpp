#pragma once
// Waiting until a folder's new entries are on the disk, shared between the saves that ask at about
// the same time: a save is covered by the first sync of its folder that starts after it asked, so a
// burst of small files costs a sync per batch instead of one each. Server thread only.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "core/io_threads.hpp"

namespace vyrel {

class FolderSyncs {
  public:
    // Returns once every entry made in `folder` before the call is on the disk (platform::sync_folder
    // on the disk's threads), with that sync's error, if any.
    boost::asio::awaitable<std::error_code> sync(std::filesystem::path folder);

  private:
    struct Folder {
        std::uint64_t asked = 0;    // calls so far
        std::uint64_t covered = 0;  // calls the last finished sync covers
        bool running = false;
        std::error_code last_error;
        std::vector<std::shared_ptr<boost::asio::steady_timer>> waiting;  // woken when a sync ends
        IoThreads::Lane lane = IoThreads::instance().new_lane();
    };
    std::map<std::filesystem::path, Folder> folders_;
};

}  // namespace vyrel
