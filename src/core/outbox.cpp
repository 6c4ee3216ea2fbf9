#include "core/outbox.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/file_labels.hpp"
#include "platform/files.hpp"
#include "platform/secure_random.hpp"
#include "text/hex.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;

std::string new_offer_id() {
    std::array<unsigned char, 12> bytes{};
    std::error_code ec;
    if (!platform::secure_random_bytes(bytes, ec))
        throw std::system_error(ec, "no random bytes for an offer");
    return to_hex(bytes);
}

// The file's size and modification time, when it is a regular file we may read.
std::optional<OfferedFile> look_at(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    OfferedFile file;
    file.size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    file.modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    file.path = fs::absolute(path, ec);
    if (ec) file.path = path;
    file.name = utf8_from_path(path.filename());
    return file;
}

}  // namespace

nlohmann::ordered_json to_json(const OfferedFile& file) {
    nlohmann::ordered_json json;
    json["id"] = file.id;
    json["name"] = file.name;
    json["size"] = file.size;
    json["formatted_size"] = format_size(file.size);
    json["url"] = "/api/outbox/" + file.id;
    return json;
}

OfferState check_offer(const OfferedFile& file) {
    const auto now = look_at(file.path);
    if (!now) return OfferState::gone;
    if (now->size != file.size || now->modified != file.modified) return OfferState::changed;
    return OfferState::unchanged;
}

std::string_view refusal_reason(OfferRefusal refusal) {
    switch (refusal) {
        case OfferRefusal::not_a_file:
            return "not a file";
        case OfferRefusal::unreadable:
            return "cannot be read";
        case OfferRefusal::full:
            return "the list of offered files is full";
    }
    return "cannot be offered";
}

Outbox::Outbox(std::size_t capacity) : capacity_(capacity) {}

Outbox::Offered Outbox::offer(const fs::path& path) {
    Offered offered;
    auto file = look_at(path);
    if (!file) {
        std::error_code ec;
        offered.refusal = fs::is_regular_file(path, ec) ? OfferRefusal::unreadable : OfferRefusal::not_a_file;
        return offered;
    }
    std::error_code ec;
    if (!platform::open_file_for_reading(file->path, ec)) {
        offered.refusal = OfferRefusal::unreadable;
        return offered;
    }
    {
        const std::lock_guard lock(mutex_);
        const auto same_path = std::ranges::find(files_, file->path, &OfferedFile::path);
        if (same_path != files_.end() && same_path->size == file->size &&
            same_path->modified == file->modified) {
            offered.file = *same_path;
            return offered;
        }
        if (same_path == files_.end() && files_.size() >= capacity_) {
            offered.refusal = OfferRefusal::full;
            return offered;
        }
        file->id = new_offer_id();
        if (same_path != files_.end()) {
            *same_path = *file;
        } else {
            files_.push_back(*file);
        }
        offered.file = std::move(file);
    }
    changed_();
    return offered;
}

bool Outbox::remove(const std::string& id) {
    {
        const std::lock_guard lock(mutex_);
        if (std::erase_if(files_, [&id](const OfferedFile& file) { return file.id == id; }) == 0)
            return false;
    }
    changed_();
    return true;
}

std::vector<OfferedFile> Outbox::files() const {
    const std::lock_guard lock(mutex_);
    return files_;
}

std::optional<OfferedFile> Outbox::find(const std::string& id) const {
    const std::lock_guard lock(mutex_);
    const auto found = std::ranges::find(files_, id, &OfferedFile::id);
    if (found == files_.end()) return std::nullopt;
    return *found;
}

void Outbox::add_listener(std::function<void()> listener) {
    const std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void Outbox::changed_() const {
    std::vector<std::function<void()>> listeners;
    {
        const std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener();
}

}  // namespace vyrel
