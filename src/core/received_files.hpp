#pragma once
// The receiver as the desktop window sees it: the files already in the save folder, and each new
// one as it is saved. Kept apart from the receiver itself so that a window needs no networking
// headers to use it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/file_info.hpp"

namespace vyrel {

// The most received files the program's recent list of this run holds (so /api/files and /api/info's
// total), and the page's history with it (app/static/js/received.js, the same number): a hundred is
// more than anyone scrolls back through on a phone; the save folder keeps them all. The window's
// history is the exception: it keeps every row of the run, as its users expect of a log.
inline constexpr std::size_t RECENT_FILES_LIMIT = 100;
// The save folder's newest files a listing reads before this run has received any: enough to fill
// the first screen of either history, and few enough that a folder of many thousands is read
// quickly.
inline constexpr std::size_t SCAN_ENTRY_LIMIT = 50;

class ReceivedFiles {
  public:
    using Listener = std::function<void(const FileInfo&)>;
    using ListenerId = std::uint64_t;

    // The received files (is_received_file) among the save folder's SCAN_ENTRY_LIMIT newest entries,
    // newest first. Any thread. Throws when the save folder cannot be created.
    virtual std::vector<FileInfo> get_existing_files() const = 0;

    struct ListedFiles {
        ListenerId listener;
        std::vector<FileInfo> files;
    };
    // The save folder's files as get_existing_files lists them, and `callback` registered, in one
    // step: every file shows up exactly once, in the list or through the callback. A save still
    // being written while the folder is read is left out of the list and reported when it is done.
    // A save folder that cannot be created is logged and gives an empty list; the callback is
    // registered all the same.
    virtual ListedFiles list_and_listen(Listener callback) = 0;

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
