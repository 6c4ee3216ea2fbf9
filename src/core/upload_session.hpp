#pragma once
// Resumable uploads: a file sent in numbered chunks, in any order, over any number of connections,
// across lost connections and restarts of the program.
//
// Each session owns two files in the work folder, a hidden subfolder of the save folder it was started
// in (UPLOAD_WORK_FOLDER, core/work_area: the same file system, so finishing is a rename; removed once
// empty):
//   .{name}.vyrel-part  the file itself, preallocated to its full size; chunks are written in place
//   .{name}.vyrel-json  the journal: what the session is and which chunks have arrived
// ({name} is the cleaned name, numbered like a saved file when another session has it). The journal is
// replaced whole (written beside it as .{name}.vyrel-jnew, then renamed) after every accepted chunk,
// so the program can stop at any moment and carry on where it was. A finished session's journal moves
// to the store's own folder, outside the save folder, as {id}.vyrel-json: the save folder then holds
// the user's files and nothing else, and a client whose last reply got lost can still learn it.
//
// The save folder itself is never searched for our names, so a user's file called ".x.vyrel-part" is
// just a file. The journal keeps each received chunk's SHA-256: chunks and journals are not flushed one
// by one, so after a restart every chunk it counts is checked again (damaged_chunks). Finishing
// writes the final name into the journal before the file is moved there, so a stop in between ends
// in that one file at the next start.
//
// A journal read back is trusted for nothing that names a place: the partial file is always the one
// beside the journal, found by listing the save folder, and the session id only keys a table.
//
// Server thread only.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/file_info.hpp"
#include "core/io_threads.hpp"
#include "core/sha256.hpp"
#include "core/work_area.hpp"
#include "platform/positional_file.hpp"

namespace vyrel {

inline constexpr std::uint64_t UPLOAD_CHUNK_SIZE = 8 * 1024 * 1024;
inline constexpr std::uint64_t MAX_UPLOAD_CHUNK_SIZE = 64 * 1024 * 1024;
// 1 TiB: far above any phone's file, and it keeps a journal's chunk map small.
inline constexpr std::uint64_t MAX_SESSION_UPLOAD_SIZE = std::uint64_t{1} << 40;
inline constexpr std::chrono::hours UPLOAD_SESSION_MAX_IDLE{24};
// A session that never got a chunk holds its preallocated space for nothing: it goes much sooner. A
// page sends its first chunk right after starting the session.
inline constexpr std::chrono::minutes UPLOAD_SESSION_UNSTARTED_MAX_IDLE{10};
inline constexpr std::string_view PARTIAL_SUFFIX = ".vyrel-part";
inline constexpr std::string_view JOURNAL_SUFFIX = ".vyrel-json";
inline constexpr std::string_view JOURNAL_TEMP_SUFFIX = ".vyrel-jnew";

// What a client asks for when it starts a session.
struct UploadSessionRequest {
    std::string name;  // as the sender names it; cleaned only when the file is finished
    std::string content_type;
    std::uint64_t size = 0;
    std::optional<std::int64_t> last_modified;  // the sender's, in ms since 1970; kept for the sender
};

class UploadSessionError : public std::runtime_error {
  public:
    enum class Kind { invalid, no_space, io };
    UploadSessionError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// The console tag of everything the sessions log.
inline constexpr std::string_view UPLOAD_SESSIONS_LOG_TAG = "Upload Sessions";

// Our hidden files by their names: ".{something}{suffix}", nothing else.
bool is_ours(std::string_view name, std::string_view suffix);
// A regular file at `path` itself, not one a link leads to.
bool is_regular_file_here(const std::filesystem::path& path);
// Removes `path`, logging a failure (a file that is not there is none).
void remove_quietly(const std::filesystem::path& path);

// 32 lower-case hex digits: the form of every session id.
bool is_session_id(std::string_view text);

// The hidden partial-file name of the n-th try for a cleaned file name: ".{name}.vyrel-part", numbered
// as saved files are and shortened so that the journal's name fits the file system too.
std::string partial_file_name(std::string_view clean_name, std::uint64_t n);

class UploadSession {
  public:
    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& content_type() const { return content_type_; }
    std::uint64_t size() const { return size_; }
    const std::optional<std::int64_t>& last_modified() const { return last_modified_; }
    std::uint64_t chunk_size() const { return chunk_size_; }
    // An empty file still has one (empty) chunk, so that every upload ends with a chunk.
    std::uint64_t chunk_count() const { return received_.size(); }
    std::uint64_t chunk_offset(std::uint64_t index) const { return index * chunk_size_; }
    std::uint64_t chunk_length(std::uint64_t index) const;

    // The save folder the file goes to, and where its work files are.
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path partial_path() const;
    std::filesystem::path journal_path() const;

    bool has_chunk(std::uint64_t index) const { return received_.at(index); }
    // The SHA-256 a received chunk arrived with.
    const Sha256Digest& chunk_digest(std::uint64_t index) const { return digests_.at(index); }
    // False for a session taken up from its journal until its chunks have been checked against their
    // digests (damaged_chunks, then UploadSessionStore::drop_chunks).
    bool checked() const { return checked_; }
    std::vector<std::uint64_t> missing_chunks() const;
    std::uint64_t received_bytes() const;
    std::uint64_t missing_count() const { return missing_count_; }
    bool all_received() const { return missing_count_ == 0; }

    std::chrono::system_clock::time_point created() const { return created_; }
    std::chrono::system_clock::time_point updated() const { return updated_; }
    // Seconds from the start of the session until now: the speed of a finished file covers them all.
    double elapsed_seconds() const;

    // The finished file's record, once the file is in place.
    const std::optional<FileInfo>& file() const { return file_; }
    // Finished or removed: nothing may be written any more.
    bool closed() const { return closed_; }
    // Given up (cancelled, swept or dropped) before its file was finished.
    bool removed() const { return closed_ && !file_; }
    bool busy() const { return open_writers_ > 0; }

  private:
    friend class UploadSessionStore;
    friend class ChunkWriter;
    friend class SessionJournal;

    // The partial file, opened when it is not open; nullptr, with `ec` set, when it cannot be.
    std::shared_ptr<platform::PositionalFile> open_file_(std::error_code& ec);
    void close_for_writer_();
    void close_file_();

    std::string id_;
    std::string name_;
    std::string content_type_;
    std::uint64_t size_ = 0;
    std::optional<std::int64_t> last_modified_;
    std::uint64_t chunk_size_ = UPLOAD_CHUNK_SIZE;
    std::filesystem::path folder_;
    std::filesystem::path work_folder_;  // the partial file's folder
    WorkFolders::Hold work_hold_;        // on work_folder_, while the session is open
    std::string base_;                   // the partial file's name without suffix: ".IMG_0001.MOV"
    std::filesystem::path journal_folder_;
    std::string journal_base_;  // the journal's name without suffix: base_, or the id once finished
    std::chrono::system_clock::time_point created_;
    std::chrono::system_clock::time_point updated_;
    std::vector<bool> received_;
    std::vector<Sha256Digest> digests_;  // by chunk; only those received mean anything
    std::uint64_t missing_count_ = 0;
    bool checked_ = true;
    // The name in the save folder the finished file is being moved to, recorded before the move, so
    // that a stop in between is finished at the next start instead of starting the file anew.
    std::string finishing_name_;
    std::optional<FileInfo> file_;
    bool closed_ = false;

    // Connections writing chunks: the newest request for a chunk owns it, so a connection that went
    // quiet (a phone that changed networks) cannot hold up the retry nor write after it.
    std::map<std::uint64_t, std::uint64_t> writers_;  // chunk -> token of its current writer
    std::uint64_t next_token_ = 1;
    int open_writers_ = 0;
    // Open while some writer is at work, until the last chunk is in. Shared with the write on the disk's
    // threads, so that a session removed meanwhile closes it only once that write has ended.
    std::shared_ptr<platform::PositionalFile> partial_;
    // Every write of the session goes through this lane, one after the other in the order the writers
    // gave them: a write of a writer that was taken over lands before any of the new writer's.
    IoThreads::Lane lane_ = IoThreads::instance().new_lane();
    // The chunks' journals, in the order they were accepted, each after its chunk's bytes; a lane of
    // their own, so that a journal waiting for the disk holds up no other chunk's writes.
    IoThreads::Lane journal_lane_ = IoThreads::instance().new_lane();
    // A chunk's journal, written on the lane, and the server thread's removing or moving the journal
    // take turns here, so that no journal is written in the work folder once the session has left it.
    struct JournalTurns {
        std::mutex mutex;
        bool left = false;  // guarded by mutex
    };
    std::shared_ptr<JournalTurns> journal_turns_ = std::make_shared<JournalTurns>();
};

// One request's writing of one chunk. Made, it supersedes any earlier writer of that chunk; each
// write goes to the next position of the chunk; destroyed, it lets go of the file.
class ChunkWriter {
  public:
    ChunkWriter(std::shared_ptr<UploadSession> session, std::uint64_t index);
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    enum class Result { written, superseded, too_long, failed };
    // Writes the first `length` bytes of `piece` at the chunk's next position on the disk's threads and
    // hands them to the chunk's SHA-256 (on a thread of its own), so the server thread does neither.
    // Returns once they are written and the piece before them is hashed: the hash always has its next
    // piece waiting, and it keeps `piece` until it is done with it. The caller keeps `ec` alive until
    // it returns, and the writer does one write at a time.
    boost::asio::awaitable<Result> write(std::shared_ptr<const std::vector<char>> piece, std::size_t length,
                                         std::error_code& ec);
    // The SHA-256 of every byte written, once the last piece is hashed; once, after the last write.
    boost::asio::awaitable<Sha256Digest> digest();

    // Still the chunk's writer: no newer request took it over, and the session is open.
    bool owns() const;
    std::uint64_t index() const { return index_; }
    std::uint64_t written() const { return written_; }
    UploadSession& session() { return *session_; }

  private:
    std::shared_ptr<UploadSession> session_;
    std::uint64_t index_;
    std::uint64_t token_;
    std::uint64_t written_ = 0;
    bool opened_ = false;
    // Touched only on hash_lane_, one piece at a time, until the last piece is hashed; shared with
    // the hashing, which a writer that gave up early does not wait for.
    std::shared_ptr<Sha256> hash_ = std::make_shared<Sha256>();
    IoThreads::Lane hash_lane_ = IoThreads::instance().new_lane();
    StartedJob hashing_;  // of the last piece given
};

// The received chunks of a session taken up from its journal whose bytes in the partial file no longer
// match their SHA-256 (a damaged disk, another program writing into it, a power cut before the data
// reached the disk). Reads the whole partial file, so it runs on the disk's threads, while no one else
// touches the session; a partial file that cannot be read damages every chunk.
std::vector<std::uint64_t> damaged_chunks(const UploadSession& session);

}  // namespace vyrel
