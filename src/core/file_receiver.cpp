#include "core/file_receiver.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/config.hpp"
#include "base/log.hpp"
#include "base/system_texts.hpp"
#include "core/io_threads.hpp"
#include "core/naming.hpp"
#include "core/notifier.hpp"
#include "core/work_area.hpp"
#include "platform/files.hpp"
#include "platform/positional_file.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;

}  // namespace

FileReceiver::FileReceiver(const Config& config, ReceivedLog& received, Notifier& notifier)
    : config_(config), received_(received), notifier_(notifier) {}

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
        if (auto marked = received_.place(whole, target, ec))
            return {target, std::move(name), std::move(*marked)};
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
    co_return announce_saved_file_(std::move(placed), raw_name, folder, bytes, seconds);
}

FileInfo FileReceiver::announce_saved_file_(PlacedFile placed, const std::string& raw_name,
                                            const fs::path& folder, std::uint64_t bytes, double seconds) {
    FileInfo info = make_file_record(placed.name, raw_name, folder, bytes, format_speed(bytes, seconds),
                                     std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    notifier_.announce_received(info, utf8_from_path(folder));
    received_.add(std::move(placed.in_progress), info);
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
        raw_name = DEFAULT_FILE_NAME;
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
    const std::string raw = raw_name.empty() ? std::string(DEFAULT_FILE_NAME) : raw_name;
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

}  // namespace vyrel
