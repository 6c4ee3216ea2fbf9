#pragma once
// The open upload sessions and the finished ones' records: creating, finding, counting chunks,
// finishing, removing, taking them up again at start and sweeping what was abandoned (see
// core/upload_session.hpp for what a session is, core/session_journal.hpp for its journal). Server
// thread only.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_info.hpp"
#include "core/sha256.hpp"
#include "core/upload_session.hpp"
#include "core/work_area.hpp"

namespace vyrel {

class UploadSessionStore {
  public:
    // `finished_folder` keeps the journals of finished sessions; it lies outside every save folder.
    // The open sessions hold their work folders in `work_folders`. A new session must leave
    // `free_space_margin` bytes free on its disk.
    UploadSessionStore(WorkFolders& work_folders, std::filesystem::path finished_folder,
                       std::uint64_t free_space_margin, std::uint64_t chunk_size = UPLOAD_CHUNK_SIZE,
                       std::chrono::system_clock::duration max_idle = UPLOAD_SESSION_MAX_IDLE);
    UploadSessionStore(const UploadSessionStore&) = delete;
    UploadSessionStore& operator=(const UploadSessionStore&) = delete;

    // Checks the request and the free space (leaving the margin), creates the
    // preallocated partial file and the journal.
    // Throws UploadSessionError.
    std::shared_ptr<UploadSession> create(const std::filesystem::path& folder,
                                          const UploadSessionRequest& request);
    // The open session, or a finished one read from its journal (a fresh object at each call: finished
    // sessions are kept on disk only, so that they cost no memory); nullptr for an unknown id.
    std::shared_ptr<UploadSession> find(std::string_view id) const;

    // Counts the writer's chunk as arrived with `digest` (the caller has checked its length and hash)
    // and rewrites the journal on the disk's threads, then starts writing the chunk out to the disk
    // (the journal first: its replace would otherwise wait for those bytes). False when the writer no
    // longer owns the chunk. Throws UploadSessionError (io). The writer must outlive the coroutine.
    boost::asio::awaitable<bool> accept_chunk(ChunkWriter& writer, Sha256Digest digest);
    // Waits until every chunk's journal given to the disk's threads so far is written, so that a
    // journal written here next (mark_finishing) is not overtaken by an older one.
    boost::asio::awaitable<void> journals_written(UploadSession& session);
    // Records in the journal that the finished file is about to be moved to `final_name` in the save
    // folder. Throws UploadSessionError (io).
    void mark_finishing(UploadSession& session, const std::string& final_name);
    // Counts `chunks` as missing again (their bytes did not match) and marks the session checked.
    // Throws UploadSessionError (io).
    void drop_chunks(UploadSession& session, const std::vector<std::uint64_t>& chunks);
    // The partial file has become `file`: the session is closed and the journal keeps the record for
    // a client whose last reply got lost.
    void mark_completed(UploadSession& session, FileInfo file);
    // Deletes the partial file and the journal and forgets the session.
    void remove(UploadSession& session);

    // Takes up the sessions whose journals lie in `folder`'s work folder (finished ones stay on their
    // journals, read by find); a journal that cannot be used is logged and left for the sweep. A
    // session that was stopped after its file had been moved to its final name is finished. Whatever no
    // session owns is removed (saves cut short by a stop, drafts, partial files whose journal was never
    // written), and anything but a folder of ours standing where the work folder goes is moved aside to a
    // free name. Call it at start, before anything else writes into `folder`. Returns how many were taken up.
    std::size_t load(const std::filesystem::path& folder);
    // Removes sessions idle for longer than the limit, or for UPLOAD_SESSION_UNSTARTED_MAX_IDLE when they
    // never got a chunk (not while a chunk is being written), and in
    // `folder`'s work folder and the finished folder any file untouched for that long that no session
    // owns. Returns how many sessions and files went.
    std::size_t sweep(const std::filesystem::path& folder,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    std::size_t size() const { return sessions_.size(); }
    // The sessions whose chunks are still to be checked.
    std::vector<std::shared_ptr<UploadSession>> unchecked() const;
    std::uint64_t chunk_size() const { return chunk_size_; }

  private:
    std::string new_id_() const;
    // The sessions whose journals lie in the save folder's work folder; how many.
    std::size_t take_up_journals_(const std::filesystem::path& save_folder);
    // The finished session's journal moves out of the save folder into the store's own folder.
    void keep_finished_journal_(UploadSession& session);
    // From now on no chunk's journal is written in the work folder (one being written ends first).
    static void leave_work_journal_(UploadSession& session);
    // Anything but a folder standing where the work folder goes is moved aside to a free name.
    void move_squatter_aside_(const std::filesystem::path& save_folder);
    // The files in the work folder that no session owns go.
    void remove_leftovers_(const std::filesystem::path& save_folder);
    std::size_t sweep_strays_(const std::filesystem::path& folder,
                              std::chrono::system_clock::time_point limit);

    WorkFolders& work_folders_;
    std::filesystem::path finished_folder_;
    std::uint64_t free_space_margin_;
    std::uint64_t chunk_size_;
    std::chrono::system_clock::duration max_idle_;
    std::map<std::string, std::shared_ptr<UploadSession>, std::less<>> sessions_;
};

}  // namespace vyrel
