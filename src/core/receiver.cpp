#include "core/receiver.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/config.hpp"
#include "base/log.hpp"
#include "core/io_threads.hpp"
#include "core/naming.hpp"
#include "core/notifier.hpp"
#include "core/upload_session_store.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view DEFAULT_RAW_NAME = "dosya";

std::string format_clock(const std::tm& time, const char* format) {
    std::array<char, 32> text{};
    const auto length = std::strftime(text.data(), text.size(), format, &time);
    return std::string(text.data(), length);
}

std::time_t to_time_t(fs::file_time_type time) {
    const auto system_time = std::chrono::file_clock::to_sys(time);
    return std::chrono::system_clock::to_time_t(system_time);
}

FileInfo make_record(const std::string& name, std::string original_name, const fs::path& folder,
                     std::uint64_t size, std::string speed, std::time_t moment) {
    const auto when = platform::local_time(moment);
    FileInfo info;
    info.name = name;
    info.original_name = std::move(original_name);
    info.path = utf8_from_path(folder / path_from_utf8(name));
    info.size = size;
    info.formatted_size = format_size(size);
    info.speed = std::move(speed);
    info.extension = file_extension(name);
    info.category = get_file_category(info.extension);
    info.timestamp = format_clock(when, "%H:%M:%S");
    info.date = format_clock(when, "%d.%m.%Y");
    return info;
}

}  // namespace

std::string category_label(std::string_view category) {
    if (category == "photo") return "📸 Fotoğraf";
    if (category == "video") return "🎬 Video";
    if (category == "document") return "📄 Belge";
    if (category == "audio") return "🎵 Ses";
    if (category == "archive") return "📦 Arşiv";
    return "📁 Dosya";
}

std::string format_speed(std::uint64_t bytes, double seconds) {
    const double megabytes_per_second = static_cast<double>(bytes) / 1048576.0 / std::max(seconds, 0.001);
    // to_chars ignores the C locale, which the desktop toolkit sets from the environment (a comma in
    // Turkish or German); the record is always written with a point.
    std::array<char, 64> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), megabytes_per_second,
                                   std::chars_format::fixed, 1)
                         .ptr;
    return std::string(text.data(), end) + " MB/s";
}

FileReceiver::FileReceiver(const Config& config, Notifier& notifier) : config_(config), notifier_(notifier) {}

FileReceiver::SaveInProgress::SaveInProgress(FileReceiver& receiver, fs::path path)
    : receiver_(&receiver), path_(std::move(path)) {}

FileReceiver::SaveInProgress::SaveInProgress(SaveInProgress&& other) noexcept
    : receiver_(std::exchange(other.receiver_, nullptr)), path_(std::move(other.path_)) {}

FileReceiver::SaveInProgress::~SaveInProgress() {
    if (receiver_ == nullptr) return;
    std::lock_guard lock(receiver_->listeners_mutex_);
    receiver_->saves_in_progress_.erase(path_);
}

platform::File FileReceiver::create_marked_file_(const fs::path& target, std::error_code& ec) {
    std::lock_guard lock(listeners_mutex_);
    platform::File created = platform::create_new_file(target, ec);
    if (created) saves_in_progress_.insert(target.lexically_normal());
    return created;
}

FileReceiver::CreatedFile FileReceiver::create_unique_file_(const fs::path& folder,
                                                            const std::string& raw_name,
                                                            std::string_view content_type) {
    const std::string clean_name = add_guessed_extension(sanitize_filename(raw_name), content_type);
    // The unique name is chosen and the file created with no pause in between; the exclusive create
    // also steps past a name another program took since the check.
    fs::path target = unique_names_.next_free(folder, clean_name);
    std::error_code ec;
    platform::File created = create_marked_file_(target, ec);
    while (!created && ec == std::errc::file_exists) {
        target = unique_names_.next_free(folder, clean_name);
        created = create_marked_file_(target, ec);
    }
    std::string name = utf8_from_path(target.filename());
    if (!created) throw SaveError(name, "cannot create " + utf8_from_path(target) + ": " + ec.message());
    SaveInProgress mark(*this, target.lexically_normal());
    return {std::move(target), std::move(name), std::move(created), std::move(mark)};
}

FileInfo FileReceiver::announce_saved_file_(const CreatedFile& created, const std::string& raw_name,
                                            const fs::path& folder, std::uint64_t bytes, double seconds) {
    FileInfo info = make_record(created.name, raw_name, folder, bytes, format_speed(bytes, seconds),
                                std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    recent_files_.push_front(info);
    if (recent_files_.size() > RECENT_FILES_LIMIT) recent_files_.pop_back();

    notifier_.play_chime();
    notifier_.show_toast(category_label(info.category) + " Alındı! (" + info.formatted_size + ")",
                         info.name + " başarıyla bilgisayara aktarıldı.", info.path, utf8_from_path(folder));
    notify_listeners_(created.path, info);
    return info;
}

boost::asio::awaitable<FileInfo> FileReceiver::save_upload_file(UploadSource& upload_file,
                                                                std::optional<std::string> custom_name) {
    std::string raw_name;
    if (custom_name && !custom_name->empty()) {
        raw_name = *custom_name;
    } else if (!upload_file.filename().empty()) {
        raw_name = upload_file.filename();
    } else {
        raw_name = DEFAULT_RAW_NAME;
    }
    fs::path folder;
    try {
        folder = config_.save_dir_path();
    } catch (const std::exception& e) {
        throw SaveError(raw_name, e.what());
    }
    const auto started = std::chrono::steady_clock::now();
    CreatedFile created = create_unique_file_(folder, raw_name, upload_file.content_type());
    const fs::path& target = created.path;
    const std::string& name = created.name;
    platform::File& file = created.file;

    // Two buffers: one is written on the disk's threads while the next is read from the network, and
    // nothing more is read until that write is done, so at most two chunks are in flight. Each is sized
    // to what has arrived and given back while the sender is quiet, so a slow sender holds no more
    // memory than it has sent.
    IoThreads& disk = IoThreads::instance();
    IoThreads::Lane lane = disk.new_lane();
    std::array<std::vector<char>, 2> buffers;
    const auto read_into = [&](std::vector<char>& buffer) -> boost::asio::awaitable<std::size_t> {
        try {
            co_return co_await upload_file.read_sized(buffer, SAVE_CHUNK_SIZE);
        } catch (const std::exception& e) {
            throw SaveError(name, std::string("reading the upload failed: ") + e.what());
        }
    };
    const auto write_out = [&](std::span<const char> bytes) {
        const auto write = [&file, bytes] {
            std::error_code ec;
            for (std::size_t done = 0; done < bytes.size();) {
                const std::size_t n = std::min(bytes.size() - done, SAVE_WRITE_SIZE);
                if (!file.write(bytes.subspan(done, n), ec)) break;
                done += n;
            }
            return ec;
        };
        return bytes.size() >= SAVE_WRITE_SIZE ? disk.run_bulk(lane, write) : disk.run(lane, write);
    };
    std::uint64_t written = 0;
    std::size_t current = 0;
    std::size_t received = co_await read_into(buffers[current]);
    while (received > 0) {
        const std::span<const char> bytes(buffers[current].data(), received);
        auto [ec, next] = co_await (write_out(bytes) && read_into(buffers[1 - current]));
        if (ec) throw SaveError(name, "cannot write " + utf8_from_path(target) + ": " + ec.message());
        written += received;
        received = next;
        current = 1 - current;
    }
    const std::error_code close_error = co_await disk.run(lane, [&file] {
        std::error_code ec;
        file.close(ec);
        return ec;
    });
    if (close_error)
        throw SaveError(name, "cannot close " + utf8_from_path(target) + ": " + close_error.message());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    co_return announce_saved_file_(created, raw_name, folder, written, seconds);
}

FileInfo FileReceiver::adopt_completed_file(const fs::path& partial_path, const fs::path& folder,
                                            const std::string& raw_name, std::string_view content_type,
                                            std::uint64_t bytes, double seconds) {
    const std::string raw = raw_name.empty() ? std::string(DEFAULT_RAW_NAME) : raw_name;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(partial_path, ec))) {
        throw SaveError(utf8_from_path(partial_path.filename()),
                        "the partial file " + utf8_from_path(partial_path) + " is missing");
    }
    CreatedFile created = create_unique_file_(folder, raw, content_type);
    if (std::error_code close_error; !created.file.close(close_error)) {
        platform::remove_file(created.path, ec);
        throw SaveError(created.name,
                        "cannot close " + utf8_from_path(created.path) + ": " + close_error.message());
    }
    // The empty file holds the name; the finished bytes take its place in one step, never a copy.
    if (!platform::rename_file(partial_path, created.path, ec)) {
        std::error_code ignored;
        platform::remove_file(created.path, ignored);
        throw SaveError(created.name, "cannot move " + utf8_from_path(partial_path) + " to " +
                                          utf8_from_path(created.path) + ": " + ec.message());
    }
    return announce_saved_file_(created, raw, folder, bytes, seconds);
}

std::vector<FileInfo> FileReceiver::get_existing_files() const {
    return existing_files_in(config_.save_dir_path());
}

std::vector<FileInfo> FileReceiver::existing_files_in(const fs::path& folder) const {
    return scan_folder_(folder, false);
}

FileReceiver::ListedFiles FileReceiver::list_and_listen(Listener callback) {
    fs::path folder;
    try {
        folder = config_.save_dir_path();
    } catch (const std::exception&) {
        // The console line has been written; an empty list, and every later save still shows.
        return {add_listener(std::move(callback)), {}};
    }
    // One step for the saves: each is announced before the listener is added (and is then in the
    // folder, finished) or after it (and then created after the scan, or skipped by it).
    std::lock_guard lock(listeners_mutex_);
    ListedFiles listed{next_listener_id_++, scan_folder_(folder, true)};
    listeners_.emplace_back(listed.listener, std::make_shared<const Listener>(std::move(callback)));
    return listed;
}

std::vector<FileInfo> FileReceiver::scan_folder_(const fs::path& folder, bool skip_saves_in_progress) const {
    std::vector<FileInfo> records;
    try {
        struct Entry {
            fs::path path;
            fs::file_time_type modified;
        };
        std::vector<Entry> entries;
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Saves still under way are not received files (yet).
            if (skip_saves_in_progress && saves_in_progress_.contains(entry.path().lexically_normal()))
                continue;
            entries.push_back({entry.path(), fs::last_write_time(entry.path())});
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
        if (entries.size() > SCAN_ENTRY_LIMIT) entries.resize(SCAN_ENTRY_LIMIT);
        for (const auto& entry : entries) {
            if (!fs::is_regular_file(entry.path)) continue;
            const auto name = utf8_from_path(entry.path.filename());
            records.push_back(make_record(name, name, folder, fs::file_size(entry.path), "-",
                                          to_time_t(fs::last_write_time(entry.path))));
        }
    } catch (const std::exception& e) {
        log_line("FileReceiver", std::string("Scan error: ") + e.what());
    }
    return records;
}

FileReceiver::ListenerId FileReceiver::add_listener(Listener callback) {
    std::lock_guard lock(listeners_mutex_);
    const auto id = next_listener_id_++;
    listeners_.emplace_back(id, std::make_shared<const Listener>(std::move(callback)));
    return id;
}

void FileReceiver::remove_listener(ListenerId id) {
    std::lock_guard lock(listeners_mutex_);
    const auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                    [id](const auto& entry) { return entry.first == id; });
    if (found != listeners_.end()) listeners_.erase(found);
}

void FileReceiver::notify_listeners_(const fs::path& saved, const FileInfo& info) {
    decltype(listeners_) snapshot;
    {
        std::lock_guard lock(listeners_mutex_);
        saves_in_progress_.erase(saved.lexically_normal());
        snapshot = listeners_;
    }
    for (const auto& [id, listener] : snapshot) {
        try {
            (*listener)(info);
        } catch (const std::exception& e) {
            log_line("FileReceiver", std::string("Listener error: ") + e.what());
        } catch (...) {
            log_line("FileReceiver", "Listener error: unknown failure");
        }
    }
}

}  // namespace vyrel
