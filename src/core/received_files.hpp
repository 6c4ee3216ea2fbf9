#pragma once
// The receiver as the desktop window sees it: the files already in the save folder, and each new
// one as it is saved. Kept apart from the receiver itself so that a window needs no networking
// headers to use it.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/file_info.hpp"

namespace vyrel {

class ReceivedFiles {
  public:
    using Listener = std::function<void(const FileInfo&)>;
    using ListenerId = std::uint64_t;

    // Up to 50 of the save folder's newest entries that are regular files, newest first. Any thread.
    virtual std::vector<FileInfo> get_existing_files() const = 0;

    // Called with the record of every file saved from now on, on the thread that saved it. Safe from
    // any thread, also while a save is calling the listeners; a listener removed while a save is
    // calling it may still finish that one call.
    virtual ListenerId add_listener(Listener callback) = 0;
    virtual void remove_listener(ListenerId id) = 0;

  protected:
    ReceivedFiles() = default;
    ~ReceivedFiles() = default;
    ReceivedFiles(const ReceivedFiles&) = default;
    ReceivedFiles& operator=(const ReceivedFiles&) = default;
};

}  // namespace vyrel
