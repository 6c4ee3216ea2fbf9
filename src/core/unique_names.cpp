#include "core/unique_names.hpp"

#include <system_error>

namespace vyrel {
namespace {

namespace fs = std::filesystem;

bool is_taken(const fs::path& path) {
    std::error_code ec;
    // symlink_status: a dangling link is taken too, since an exclusive create would fail on it.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

UniqueNames::UniqueNames(NameRules rules, std::size_t remembered) : rules_(rules), remembered_(remembered) {}

fs::path UniqueNames::next_free(const fs::path& folder, std::string_view name) {
    fs::path plain = candidate_filepath(folder, name, 0, rules_);
    if (!is_taken(plain)) return plain;

    std::string key = folder.string();
    key.push_back('\0');
    key.append(name);
    std::uint64_t n = 1;
    if (const auto found = next_number_.find(key); found != next_number_.end()) {
        const std::uint64_t last = found->second - 1;
        if (last == 0 || is_taken(candidate_filepath(folder, name, last, rules_))) n = found->second;
    }
    fs::path path = candidate_filepath(folder, name, n, rules_);
    while (is_taken(path)) path = candidate_filepath(folder, name, ++n, rules_);

    const auto [entry, added] = next_number_.insert_or_assign(key, n + 1);
    if (added) {
        oldest_first_.push_back(std::move(key));
        if (oldest_first_.size() > remembered_) {
            next_number_.erase(oldest_first_.front());
            oldest_first_.pop_front();
        }
    }
    return path;
}

}  // namespace vyrel
