#pragma once
// Free names for received files. A phone that sends a burst of equal names (every iPhone export calls
// them IMG_0001.JPG and so on) would otherwise make each save walk _1, _2, … from the start, so the
// number after the last one handed out is remembered per folder and name.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/naming.hpp"

namespace vyrel {

class UniqueNames {
  public:
    // Remembers at most `remembered` folder-and-name pairs, forgetting the oldest first.
    explicit UniqueNames(NameRules rules = NATIVE_NAME_RULES, std::size_t remembered = 1024);

    // The first candidate_filepath(folder, name, n) under which nothing exists, not even a dangling
    // link: n = 0 when that is free, else the numbers from the remembered one on. When the last number
    // handed out has vanished (someone tidied the folder) the walk starts at 1 again, so removed names
    // are used again. It only tests names: the caller creates the file exclusively and asks again when
    // another writer took the name in between (the next answer is past it). A name whose status cannot
    // be read counts as free, so that the creation reports the real failure.
    std::filesystem::path next_free(const std::filesystem::path& folder, std::string_view name);

  private:
    NameRules rules_;
    std::size_t remembered_;
    std::unordered_map<std::string, std::uint64_t> next_number_;  // key: folder, NUL, name
    std::deque<std::string> oldest_first_;
};

}  // namespace vyrel
