#pragma once
// The receiver: one upload source in, one whole file under a clean, unique name in the save folder out,
// told to the received-files log and the user.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/file_info.hpp"
#include "core/folder_syncs.hpp"
#include "core/io_threads.hpp"
#include "core/received_log.hpp"
#include "core/save_error.hpp"
#include "core/unique_names.hpp"
#include "core/upload_source.hpp"
#include "core/work_area.hpp"
#include "platform/files.hpp"

namespace vyrel {

class Config;
class Notifier;

inline constexpr std::size_t SAVE_CHUNK_SIZE = 1024 * 1024;
// A chunk goes to the file in writes of this size: on our Linux 6.x ext4 machines one 1 MiB write
// costs the page cache about twice the work of four 256 KiB writes (bench/README.md, "writes").
inline constexpr std::size_t SAVE_WRITE_SIZE = 256 * 1024;

class FileReceiver {
  public:
    FileReceiver(const Config& config, ReceivedLog& received, Notifier& notifier);

    // Saves the source's bytes under a clean, unique name in the save folder: written into a work file
    // in the save folder's work area, on the disk itself, then moved to the first free name (chosen and
    // taken without a pause in between), and only then, with the folder's new entry on the disk too,
    // recorded and announced. Runs on the server thread. Throws SaveError; the work file is gone then.
    boost::asio::awaitable<FileInfo> save_upload_file(UploadSource& upload_file,
                                                      std::optional<std::string> custom_name = {});

    // Finishes an upload that arrived in pieces into `partial_path` (on the save folder's file system):
    // waits until its data is on the disk, moves it to the first free name in `folder` chosen exactly
    // as a save does (raw name, cleaning, extension guess), then records and announces it like any save,
    // with the speed of `bytes` over `seconds`. Server thread. Throws SaveError; the partial file then
    // stays where it was. `before_move` is told each name just before the file is moved to it, and may
    // throw SaveError to stop. The arguments are copies: the coroutine outlives the caller's expressions.
    boost::asio::awaitable<FileInfo> adopt_completed_file(
        std::filesystem::path partial_path, std::filesystem::path folder, std::string raw_name,
        std::string content_type, std::uint64_t bytes, double seconds,
        std::function<void(const std::string& final_name)> before_move = {});

    // The save folders' work areas, shared with whatever else keeps files there. Server thread only.
    WorkFolders& work_folders() { return work_folders_; }

  private:
    // A save's bytes before they have their name.
    struct WorkFile {
        std::filesystem::path path;
        platform::File file;
        WorkFolders::Hold work_folder;
    };
    // A whole file under its final name, not announced yet.
    struct PlacedFile {
        std::filesystem::path path;
        std::string name;
        ReceivedLog::SaveInProgress in_progress;
    };
    // A new file in `folder`'s work area (created when missing). Throws SaveError naming `name`.
    WorkFile create_work_file_(const std::filesystem::path& folder, const std::string& name);
    // The source's bytes into the work file, on the disk itself and closed; their count. Throws SaveError.
    boost::asio::awaitable<std::uint64_t> write_work_file_(UploadSource& upload_file, WorkFile& work,
                                                           const std::string& name, IoThreads::Lane& lane);
    // Moves the whole file `whole` to the first free name for `clean_name` in `folder`, never over
    // anything, and marks it, in the same step for a scan, as a save in progress. Throws SaveError.
    PlacedFile place_marked_file_(const std::filesystem::path& whole, const std::filesystem::path& folder,
                                  const std::string& clean_name,
                                  const std::function<void(const std::string&)>& before_move = {});
    // Waits until the folder's new entry is on the disk, then announces the file. Throws SaveError (the
    // file is removed then).
    boost::asio::awaitable<FileInfo> finish_placed_(PlacedFile placed, const std::string& raw_name,
                                                    const std::filesystem::path& folder, std::uint64_t bytes,
                                                    double seconds, IoThreads::Lane& lane);
    // The record of a file that is in place, told to the log and the user.
    FileInfo announce_saved_file_(PlacedFile placed, const std::string& raw_name,
                                  const std::filesystem::path& folder, std::uint64_t bytes, double seconds);

    const Config& config_;
    ReceivedLog& received_;
    Notifier& notifier_;
    UniqueNames unique_names_;  // server thread only
    FolderSyncs folder_syncs_;  // server thread only
    WorkFolders work_folders_;  // server thread only
};

}  // namespace vyrel
