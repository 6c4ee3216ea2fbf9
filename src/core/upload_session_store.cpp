#include "core/upload_session_store.hpp"

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "base/system_texts.hpp"
#include "core/file_labels.hpp"
#include "core/io_threads.hpp"
#include "core/naming.hpp"
#include "core/session_journal.hpp"
#include "platform/files.hpp"
#include "platform/secure_random.hpp"
#include "text/hex.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

bool older_than(const fs::path& path, Clock::time_point limit) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return false;
    return std::chrono::file_clock::to_sys(modified) < limit;
}

// Throws UploadSessionError unless `size` bytes fit in `folder` with `margin` to spare.
void check_free_space(const fs::path& folder, std::uint64_t size, std::uint64_t margin) {
    using Kind = UploadSessionError::Kind;
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    if (ec)
        throw UploadSessionError(
            Kind::io, "cannot read the free space of " + utf8_from_path(folder) + ": " + ec.message());
    if (space.available >= margin && space.available - margin >= size) return;
    throw UploadSessionError(
        Kind::no_space, no_space_text(format_size(size), format_size(space.available), format_size(margin)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// UploadSessionStore

UploadSessionStore::UploadSessionStore(WorkFolders& work_folders, fs::path finished_folder,
                                       std::uint64_t free_space_margin, std::uint64_t chunk_size,
                                       Clock::duration max_idle)
    : work_folders_(work_folders),
      finished_folder_(std::move(finished_folder)),
      free_space_margin_(free_space_margin),
      chunk_size_(chunk_size),
      max_idle_(max_idle) {}

std::string UploadSessionStore::new_id_() const {
    for (;;) {
        std::array<unsigned char, 16> bytes{};
        if (std::error_code ec; !platform::secure_random_bytes(bytes, ec)) {
            throw UploadSessionError(UploadSessionError::Kind::io, "no random numbers for a session id");
        }
        std::string id = to_hex(bytes);
        if (!sessions_.contains(id)) return id;
    }
}

std::shared_ptr<UploadSession> UploadSessionStore::create(const fs::path& folder,
                                                          const UploadSessionRequest& request) {
    using Kind = UploadSessionError::Kind;
    if (request.size > MAX_SESSION_UPLOAD_SIZE) {
        throw UploadSessionError(Kind::invalid,
                                 "the file is larger than " + format_size(MAX_SESSION_UPLOAD_SIZE));
    }
    check_free_space(folder, request.size, free_space_margin_);
    std::error_code ec;

    auto session = std::make_shared<UploadSession>();
    session->id_ = new_id_();
    session->name_ = request.name;
    session->content_type_ = request.content_type;
    session->size_ = request.size;
    session->last_modified_ = request.last_modified;
    session->chunk_size_ = chunk_size_;
    session->folder_ = folder;
    session->work_folder_ = session->journal_folder_ = upload_work_folder(folder);
    session->work_hold_ = work_folders_.hold(folder, ec);
    if (!session->work_hold_) {
        throw UploadSessionError(Kind::io, "cannot create the work folder " +
                                               utf8_from_path(session->work_folder_) + ": " + ec.message());
    }
    const std::uint64_t chunks = request.size == 0 ? 1 : (request.size + chunk_size_ - 1) / chunk_size_;
    session->received_.assign(chunks, false);
    session->digests_.assign(chunks, Sha256Digest{});
    session->missing_count_ = chunks;
    session->created_ = session->updated_ = Clock::now();

    // The name the file will most likely get, hidden; a name another session (or a finished one's
    // journal) holds moves on to the next number, as saved files do.
    const std::string clean = add_guessed_extension(
        sanitize_filename(request.name.empty() ? std::string(DEFAULT_FILE_NAME) : request.name),
        request.content_type);
    platform::PositionalFile partial;
    for (std::uint64_t n = 0;; ++n) {
        const std::string name = partial_file_name(clean, n);
        session->base_ = session->journal_base_ = name.substr(0, name.size() - PARTIAL_SUFFIX.size());
        std::error_code exists_ec;
        if (fs::exists(fs::symlink_status(session->journal_path(), exists_ec))) continue;
        if (partial.create_new(session->partial_path(), ec)) break;
        if (ec != std::errc::file_exists) {
            throw UploadSessionError(
                Kind::io, "cannot create " + utf8_from_path(session->partial_path()) + ": " + ec.message());
        }
    }
    const auto give_up = [&](Kind kind, const std::string& message) {
        std::error_code ignored;
        partial.close(ignored);
        remove_quietly(session->partial_path());
        throw UploadSessionError(kind, message);
    };
    if (!partial.preallocate(request.size, ec)) {
        if (ec == std::errc::no_space_on_device) {
            give_up(Kind::no_space, no_space_short_text(format_size(request.size)));
        }
        give_up(Kind::io, "cannot reserve " + format_size(request.size) + " for " +
                              utf8_from_path(session->partial_path()) + ": " + ec.message());
    }
    if (!partial.close(ec))
        give_up(Kind::io, "cannot close " + utf8_from_path(session->partial_path()) + ": " + ec.message());
    try {
        SessionJournal::write(*session);
    } catch (const UploadSessionError& e) {
        give_up(Kind::io, e.what());
    }
    sessions_.emplace(session->id_, session);
    return session;
}

std::shared_ptr<UploadSession> UploadSessionStore::find(std::string_view id) const {
    const auto found = sessions_.find(id);
    if (found != sessions_.end()) return found->second;
    // A finished session lives on its journal alone: read when it is asked for.
    if (!is_session_id(id)) return nullptr;
    const fs::path journal = finished_folder_ / path_from_utf8(std::string(id) + std::string(JOURNAL_SUFFIX));
    if (!is_regular_file_here(journal)) return nullptr;
    auto session = SessionJournal::read(journal, {}, {});
    if (!session || !session->file_ || session->id_ != id) return nullptr;
    return session;
}

boost::asio::awaitable<bool> UploadSessionStore::accept_chunk(ChunkWriter& writer, Sha256Digest digest) {
    if (!writer.owns()) co_return false;
    UploadSession& session = writer.session();
    if (!session.received_[writer.index()]) {
        session.received_[writer.index()] = true;
        --session.missing_count_;
    }
    session.digests_[writer.index()] = digest;
    session.updated_ = Clock::now();
    // Every chunk is in: the file is let go of now, so that it can become the finished file (Windows
    // moves no file that is open), and the finish waits for its bytes to reach the disk. Every other
    // writer of the session has been taken over by now.
    std::shared_ptr<platform::PositionalFile> written_out;
    if (session.all_received()) {
        session.close_file_();
    } else {
        written_out = session.partial_;
    }
    auto write_journal = [journal = SessionJournal::copy(session), turns = session.journal_turns_,
                          file = std::move(written_out)]() mutable {
        {
            const std::lock_guard turn(turns->mutex);
            if (!turns->left) journal.write();
        }
        if (file) {
            file->start_writeback();
            file.reset();  // here, not when the job is let go of: the finish may move the file next
        }
    };
    co_await IoThreads::instance().run(session.journal_lane_, std::move(write_journal));
    co_return true;
}

boost::asio::awaitable<void> UploadSessionStore::journals_written(UploadSession& session) {
    // The lane runs its jobs in order: this one ends after every journal given before it.
    co_await IoThreads::instance().run(session.journal_lane_, [] {});
}

void UploadSessionStore::mark_completed(UploadSession& session, FileInfo file) {
    session.close_file_();
    session.closed_ = true;
    session.file_ = std::move(file);
    session.updated_ = Clock::now();
    keep_finished_journal_(session);
    // Only its journal keeps it from now on, so that finished sessions cost no memory (find reads it).
    sessions_.erase(session.id_);
}

void UploadSessionStore::mark_finishing(UploadSession& session, const std::string& final_name) {
    session.finishing_name_ = final_name;
    SessionJournal::write(session);
}

void UploadSessionStore::keep_finished_journal_(UploadSession& session) {
    // The journal leaves the save folder: from now on it is kept in the store's own folder.
    const fs::path work_journal = session.journal_path();
    session.journal_folder_ = finished_folder_;
    session.journal_base_ = session.id_;
    session.digests_ = {};  // a finished file is not checked again
    try {
        std::error_code ec;
        platform::create_folders(finished_folder_, ec);
        SessionJournal::write(session);
    } catch (const UploadSessionError& e) {
        // The file is in place; only a lost reply could not be told about it after a restart.
        log_line(UPLOAD_SESSIONS_LOG_TAG, e.what());
    }
    leave_work_journal_(session);
    remove_quietly(work_journal);
    session.work_hold_.release();
}

void UploadSessionStore::leave_work_journal_(UploadSession& session) {
    const std::lock_guard turn(session.journal_turns_->mutex);
    session.journal_turns_->left = true;
}

void UploadSessionStore::remove(UploadSession& session) {
    session.close_file_();
    session.closed_ = true;
    leave_work_journal_(session);
    if (!session.file_) remove_quietly(session.partial_path());
    remove_quietly(session.journal_path());
    session.work_hold_.release();
    sessions_.erase(session.id_);
}

std::size_t UploadSessionStore::take_up_journals_(const fs::path& save_folder) {
    const fs::path work_folder = upload_work_folder(save_folder);
    std::size_t loaded = 0;
    std::error_code ec;
    fs::directory_iterator entries(work_folder, ec);
    if (ec) return 0;
    for (const auto& entry : entries) {
        if (!is_ours(utf8_from_path(entry.path().filename()), JOURNAL_SUFFIX) ||
            !is_regular_file_here(entry.path()))
            continue;
        auto session = SessionJournal::read(entry.path(), save_folder, work_folder);
        if (!session) continue;
        if (sessions_.contains(session->id())) {
            log_line(UPLOAD_SESSIONS_LOG_TAG,
                     "Ignoring " + utf8_from_path(entry.path()) + ": repeated session id");
            continue;
        }
        ++loaded;
        if (session->file_) {
            // Finished during a stop: from now on it lives on its journal in the finished folder.
            keep_finished_journal_(*session);
            continue;
        }
        session->checked_ = false;
        std::error_code hold_ec;
        session->work_hold_ = work_folders_.hold(save_folder, hold_ec);
        sessions_.emplace(session->id_, std::move(session));
    }
    return loaded;
}

void UploadSessionStore::move_squatter_aside_(const fs::path& save_folder) {
    const fs::path work_folder = upload_work_folder(save_folder);
    std::error_code ec;
    const auto status = fs::symlink_status(work_folder, ec);
    if (fs::exists(status) && !fs::is_directory(status)) {
        // Someone else's file (or a link to who knows where) has the work folder's name: it is theirs
        // and stays theirs, under the first free name beside it.
        for (int n = 1;; ++n) {
            const fs::path aside =
                save_folder / path_from_utf8(std::string(UPLOAD_WORK_FOLDER) + "_" + std::to_string(n));
            if (platform::move_to_new_name(work_folder, aside, ec)) {
                log_line(UPLOAD_SESSIONS_LOG_TAG, "Moved " + utf8_from_path(work_folder) + " aside to " +
                                                      utf8_from_path(aside) +
                                                      ": the program keeps its work files there");
                return;
            }
            if (ec != std::errc::file_exists) {
                log_line(UPLOAD_SESSIONS_LOG_TAG,
                         "Cannot move " + utf8_from_path(work_folder) + " aside: " + ec.message());
                return;
            }
        }
    }
}

void UploadSessionStore::remove_leftovers_(const fs::path& save_folder) {
    const fs::path work_folder = upload_work_folder(save_folder);
    std::error_code ec;
    std::vector<fs::path> leftovers;
    fs::directory_iterator entries(work_folder, ec);
    if (ec) return;
    // A save cut short and a journal's draft are never of use again, nor a partial file whose journal
    // was never written. A journal that could not be read is left, with its partial file, to the sweep.
    for (const auto& entry : entries) {
        const std::string name = utf8_from_path(entry.path().filename());
        if (!is_regular_file_here(entry.path())) continue;
        const bool unfinished_save = is_ours(name, SAVE_WORK_SUFFIX) || is_ours(name, JOURNAL_TEMP_SUFFIX);
        const bool orphan_partial =
            is_ours(name, PARTIAL_SUFFIX) &&
            !is_regular_file_here(work_folder /
                                  path_from_utf8(name.substr(0, name.size() - PARTIAL_SUFFIX.size()) +
                                                 std::string(JOURNAL_SUFFIX)));
        if (unfinished_save || orphan_partial) leftovers.push_back(entry.path());
    }
    for (const auto& path : leftovers) {
        log_line(UPLOAD_SESSIONS_LOG_TAG,
                 "Removing a file an earlier run left unfinished: " + utf8_from_path(path));
        remove_quietly(path);
    }
    work_folders_.remove_if_unused(save_folder);
}

std::size_t UploadSessionStore::load(const fs::path& folder) {
    std::size_t loaded = 0;
    move_squatter_aside_(folder);
    loaded += take_up_journals_(folder);
    remove_leftovers_(folder);
    return loaded;
}

std::vector<std::shared_ptr<UploadSession>> UploadSessionStore::unchecked() const {
    std::vector<std::shared_ptr<UploadSession>> sessions;
    for (const auto& [id, session] : sessions_) {
        if (!session->checked()) sessions.push_back(session);
    }
    return sessions;
}

void UploadSessionStore::drop_chunks(UploadSession& session, const std::vector<std::uint64_t>& chunks) {
    for (const std::uint64_t index : chunks) {
        if (!session.received_.at(index)) continue;
        session.received_[index] = false;
        ++session.missing_count_;
        log_line(UPLOAD_SESSIONS_LOG_TAG, "Chunk " + std::to_string(index) + " of " +
                                              utf8_from_path(session.partial_path()) +
                                              " does not match its SHA-256: it is asked for again");
    }
    session.checked_ = true;
    if (!chunks.empty()) SessionJournal::write(session);
}

std::size_t UploadSessionStore::sweep(const fs::path& folder, Clock::time_point now) {
    const auto limit = now - max_idle_;
    const auto unstarted_limit =
        now - std::min<Clock::duration>(max_idle_, UPLOAD_SESSION_UNSTARTED_MAX_IDLE);
    std::size_t removed = 0;
    std::vector<std::shared_ptr<UploadSession>> expired;
    for (const auto& [id, session] : sessions_) {
        if (session->busy()) continue;
        const bool unstarted = !session->file_ && session->missing_count_ == session->received_.size();
        if (session->updated_ < (unstarted ? unstarted_limit : limit)) expired.push_back(session);
    }
    for (const auto& session : expired) {
        if (!session->file_ && session->missing_count_ == session->received_.size()) {
            log_line(UPLOAD_SESSIONS_LOG_TAG, "Removing an upload session that got no chunk in " +
                                                  std::to_string(UPLOAD_SESSION_UNSTARTED_MAX_IDLE.count()) +
                                                  " minutes: " + utf8_from_path(session->partial_path()));
        } else if (!session->file_) {
            log_line(UPLOAD_SESSIONS_LOG_TAG,
                     "Removing an upload abandoned for " +
                         std::to_string(std::chrono::duration_cast<std::chrono::hours>(max_idle_).count()) +
                         " hours: " + utf8_from_path(session->partial_path()));
        }
        remove(*session);
        ++removed;
    }

    // Files that no session owns: left by a journal that could not be read, or by a stop between
    // creating a partial file and its journal. Only our own folders are looked at.
    const fs::path work_folder = upload_work_folder(folder);
    removed += sweep_strays_(work_folder, limit);
    removed += sweep_strays_(finished_folder_, limit);
    work_folders_.remove_if_unused(folder);
    return removed;
}

std::size_t UploadSessionStore::sweep_strays_(const fs::path& folder, Clock::time_point limit) {
    std::vector<fs::path> owned;
    for (const auto& [id, session] : sessions_) {
        owned.push_back(session->partial_path());
        owned.push_back(session->journal_path());
    }
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) return 0;
    std::vector<fs::path> strays;
    for (const auto& entry : entries) {
        if (!is_regular_file_here(entry.path())) continue;
        if (std::find(owned.begin(), owned.end(), entry.path()) != owned.end()) continue;
        if (older_than(entry.path(), limit)) strays.push_back(entry.path());
    }
    for (const auto& path : strays) {
        log_line(UPLOAD_SESSIONS_LOG_TAG, "Removing a leftover upload file: " + utf8_from_path(path));
        remove_quietly(path);
    }
    return strays.size();
}

}  // namespace vyrel
