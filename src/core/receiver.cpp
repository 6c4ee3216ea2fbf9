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
#include "core/work_area.hpp"
#include "platform/files.hpp"
#include "platform/local_time.hpp"
#include "platform/positional_file.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view DEFAULT_RAW_NAME = "dosya";

std::time_t to_time_t(fs::file_time_type time) {
    const auto system_time = std::chrono::file_clock::to_sys(time);
    return std::chrono::system_clock::to_time_t(system_time);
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

FileReceiver::WorkFile FileReceiver::create_work_file_(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    WorkFolders::Hold work_folder = work_folders_.hold(folder, ec);
    if (!work_folder)
        throw SaveError(name, "cannot create the work folder " + utf8_from_path(upload_work_folder(folder)) +
                                  ": " + ec.message());
    for (;;) {
        const std::string work_name = new_save_work_name();
        if (work_name.empty()) throw SaveError(name, "no random numbers for a work file");
        const fs::path path = work_folder.path() / path_from_utf8(work_name);
        platform::File file = platform::create_new_file(path, ec);
        if (file) return {path, std::move(file), std::move(work_folder)};
        if (ec != std::errc::file_exists)
            throw SaveError(name, "cannot create " + utf8_from_path(path) + ": " + ec.message());
    }
}

FileReceiver::PlacedFile FileReceiver::place_marked_file_(
    const fs::path& whole, const fs::path& folder, const std::string& clean_name,
    const std::function<void(const std::string&)>& before_move) {
    // The free name is chosen and taken with no pause in between; a move that never replaces also
    // steps past a name another program took since the check.
    std::error_code ec;
    for (;;) {
        const fs::path target = unique_names_.next_free(folder, clean_name);
        std::string name = utf8_from_path(target.filename());
        if (before_move) before_move(name);
        std::lock_guard lock(listeners_mutex_);
        if (platform::move_to_new_name(whole, target, ec)) {
            saves_in_progress_.insert(target.lexically_normal());
            return {target, std::move(name), SaveInProgress(*this, target.lexically_normal())};
        }
        if (ec != std::errc::file_exists)
            throw SaveError(name, "cannot move " + utf8_from_path(whole) + " to " + utf8_from_path(target) +
                                      ": " + ec.message());
    }
}

boost::asio::awaitable<FileInfo> FileReceiver::finish_placed_(PlacedFile placed, const std::string& raw_name,
                                                              const fs::path& folder, std::uint64_t bytes,
                                                              double seconds, IoThreads::Lane& lane) {
    // The new name must survive a power cut too before anyone is told of the file.
    const fs::path path = placed.path;
    const std::error_code sync_error = co_await folder_syncs_.sync(folder);
    if (sync_error) {
        // Not announced, so it must not stay: a retry would make a second copy beside it.
        co_await IoThreads::instance().run(lane, [&path] {
            std::error_code ec;
            platform::remove_file(path, ec);
        });
        throw SaveError(placed.name, "cannot write the folder entry of " + utf8_from_path(path) + ": " +
                                         sync_error.message());
    }
    co_return announce_saved_file_(placed, raw_name, folder, bytes, seconds);
}

FileInfo FileReceiver::announce_saved_file_(const PlacedFile& placed, const std::string& raw_name,
                                            const fs::path& folder, std::uint64_t bytes, double seconds) {
    FileInfo info = make_file_record(placed.name, raw_name, folder, bytes, format_speed(bytes, seconds),
                                     std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    recent_files_.push_front(info);
    if (recent_files_.size() > RECENT_FILES_LIMIT) recent_files_.pop_back();

    notifier_.play_chime();
    notifier_.show_toast(category_label(info.category) + " Alındı! (" + info.formatted_size + ")",
                         info.name + " başarıyla bilgisayara aktarıldı.", info.path, utf8_from_path(folder));
    notify_listeners_(placed.path, info);
    return info;
}

boost::asio::awaitable<std::uint64_t> FileReceiver::write_work_file_(UploadSource& upload_file,
                                                                     WorkFile& work, const std::string& name,
                                                                     IoThreads::Lane& lane) {
    platform::File& file = work.file;
    // Two buffers: one is written on the disk's threads while the next is read from the network, and
    // nothing more is read until that write is done, so at most two chunks are in flight. Each is sized
    // to what has arrived and given back while the sender is quiet, so a slow sender holds no more
    // memory than it has sent.
    IoThreads& disk = IoThreads::instance();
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
        if (ec) throw SaveError(name, "cannot write " + utf8_from_path(work.path) + ": " + ec.message());
        written += received;
        received = next;
        current = 1 - current;
    }
    // Whole and on the disk itself before it gets its name.
    const std::error_code close_error = co_await disk.run(lane, [&file] {
        std::error_code ec;
        if (file.sync_data(ec)) file.close(ec);
        return ec;
    });
    if (close_error)
        throw SaveError(name, "cannot write " + utf8_from_path(work.path) + ": " + close_error.message());
    co_return written;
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
    const std::string clean_name =
        add_guessed_extension(sanitize_filename(raw_name), upload_file.content_type());
    IoThreads::Lane lane = IoThreads::instance().new_lane();
    WorkFile work = create_work_file_(folder, clean_name);
    std::exception_ptr failure;
    std::uint64_t written = 0;
    try {
        written = co_await write_work_file_(upload_file, work, clean_name, lane);
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<PlacedFile> placed;
    if (!failure) {
        try {
            placed.emplace(place_marked_file_(work.path, folder, clean_name));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        // A save that failed leaves nothing behind: the space comes back, and no half file is ever
        // listed as a received one.
        co_await IoThreads::instance().run(lane, [&work] {
            std::error_code ec;
            work.file.close(ec);
            platform::remove_file(work.path, ec);
        });
        std::rethrow_exception(failure);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    co_return co_await finish_placed_(std::move(*placed), raw_name, folder, written, seconds, lane);
}

boost::asio::awaitable<FileInfo> FileReceiver::adopt_completed_file(
    fs::path partial_path, fs::path folder, std::string raw_name, std::string content_type,
    std::uint64_t bytes, double seconds, std::function<void(const std::string& final_name)> before_move) {
    const std::string raw = raw_name.empty() ? std::string(DEFAULT_RAW_NAME) : raw_name;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(partial_path, ec))) {
        throw SaveError(utf8_from_path(partial_path.filename()),
                        "the partial file " + utf8_from_path(partial_path) + " is missing");
    }
    const std::string clean_name = add_guessed_extension(sanitize_filename(raw), content_type);
    IoThreads::Lane lane = IoThreads::instance().new_lane();
    // The chunks were written without waiting for the disk: all of them reach it before the file
    // gets its name.
    const std::error_code sync_error = co_await IoThreads::instance().run(lane, [&partial_path] {
        std::error_code error;
        platform::PositionalFile file;
        if (file.open_existing(partial_path, error) && file.sync_data(error)) file.close(error);
        return error;
    });
    if (sync_error)
        throw SaveError(clean_name,
                        "cannot write " + utf8_from_path(partial_path) + ": " + sync_error.message());
    PlacedFile placed = place_marked_file_(partial_path, folder, clean_name, before_move);
    co_return co_await finish_placed_(std::move(placed), raw, folder, bytes, seconds, lane);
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
            records.push_back(make_file_record(name, name, folder, fs::file_size(entry.path), "-",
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
