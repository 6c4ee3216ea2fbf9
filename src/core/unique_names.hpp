#pragma once
// Free names for received files: always the first free one, and found fast in a burst of equal names.
//
// The rule: a name that is free is used as it is; otherwise the first numbered candidate under which
// nothing exists (candidate_filepath, from _1 on). A name the program keeps for itself
// (is_reserved_name) counts as taken whether or not it exists.
//
// A phone that sends a burst of equal names (every iPhone export calls them IMG_0001.JPG and so on)
// would make each save test _1, _2, … from the start. So for each folder and name the first number not
// known to be taken is remembered, and the next walk starts there. Names that others add only move a
// walk on; what makes a remembered number wrong is an entry leaving the folder (the user tidies up,
// another program moves a file away). A watch on the folder (platform::FolderWatch) tells that, and
// then everything remembered for that folder is dropped: the next walk of each name starts again at 1
// and takes the gap. Dropping the whole folder rather than one series keeps this free of parsing names
// back into numbers (stems shortened and suffixes given up for length); the price is one walk per name
// after a removal. Where no watch can be set up, nothing is remembered and every walk starts at 1
// (correct, slower). A folder moved away or replaced at its path is no news to its watch, so a walk
// from a remembered number first looks at the number just below it: a new folder lacks it.
//
// Why a watch rather than looking again: a removal leaves no trace in the names that remain, so
// without being told the only sure way is to test from 1 every time. The folder's modification time
// is no help: our own creations change it too, in steps too coarse to tell two changes apart.
//
// Threads: next_free runs on the server thread, and reads the watch there, without waiting for news,
// before each walk of a series it knows; nothing else touches what is remembered, so there is no lock.
// A removal that ended before the call is always taken into account (platform/folder_watch.hpp says
// how each system hands its news over).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/naming.hpp"
#include "platform/folder_watch.hpp"

namespace vyrel {

class UniqueNames {
  public:
    // Remembers at most `remembered` folder-and-name pairs, forgetting the oldest first, and watches
    // at most MAX_WATCHED_FOLDERS folders, the least recently used going first.
    explicit UniqueNames(NameRules rules = NATIVE_NAME_RULES, std::size_t remembered = 1024);

    // The first of candidate_filepath(folder, name, n), n = 0, 1, 2, …, under which nothing exists,
    // not even a dangling link, and whose name is not reserved. It only tests names: the caller
    // creates the file exclusively and asks again when another writer took the name in between. A
    // name whose status cannot be read counts as free, so that the creation reports the real failure.
    std::filesystem::path next_free(const std::filesystem::path& folder, std::string_view name);

    // Folders watched at once: the save folder, and those of sessions started in an earlier save folder
    // that finish meanwhile.
    static constexpr std::size_t MAX_WATCHED_FOLDERS = 4;

  private:
    struct WatchedFolder {
        std::filesystem::path folder;
        platform::FolderWatch watch;
        std::uint64_t epoch = 0;  // moves on whenever an entry left the folder
    };
    struct Remembered {
        std::uint64_t first_unknown = 1;  // every number below it was taken at the last walk
        std::uint64_t epoch = 0;          // the folder's epoch then
    };

    // The folder's watch, brought up to date; started when there is none. Null when the folder cannot
    // be watched.
    WatchedFolder* watched_(const std::filesystem::path& folder);
    // Whether the n-th candidate is taken; `path` is set to it either way.
    bool is_taken_(const std::filesystem::path& folder, std::string_view name, std::uint64_t n,
                   std::filesystem::path& path) const;
    void remember_(std::string key, Remembered value);

    NameRules rules_;
    std::size_t remembered_;
    std::unordered_map<std::string, Remembered> first_unknown_;  // key: folder, NUL, name
    std::deque<std::string> oldest_first_;
    std::vector<WatchedFolder> folders_;  // most recently used last
    std::uint64_t next_epoch_ = 1;
};

}  // namespace vyrel
