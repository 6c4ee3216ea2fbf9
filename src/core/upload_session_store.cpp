#include "core/upload_session_store.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/log.hpp"
#include "core/naming.hpp"
#include "platform/files.hpp"
#include "platform/secure_random.hpp"
#include "text/hex.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view TAG = "Upload Sessions";
// 2: with each received chunk's SHA-256 and the name a finishing file takes. A journal of version 1
// names no digests: its chunks are asked for again.
constexpr int JOURNAL_VERSION = 2;
constexpr int JOURNAL_VERSION_WITHOUT_DIGESTS = 1;
// "_" and the longest number candidate_name may add.
constexpr std::size_t NUMBER_ROOM = 21;
// A journal holds 64 digits per chunk; anything bigger than the largest session's is not one of ours.
constexpr std::uintmax_t JOURNAL_SIZE_LIMIT = 64 * (MAX_SESSION_UPLOAD_SIZE / UPLOAD_CHUNK_SIZE) + 64 * 1024;

std::int64_t to_ms(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Clock::time_point from_ms(std::int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

bool ends_with(std::string_view text, std::string_view end) { return text.ends_with(end); }

// Four chunks to a digit, the first chunk in the lowest bit.
std::string bitmap_to_hex(const std::vector<bool>& bits) {
    std::string text;
    for (std::size_t start = 0; start < bits.size(); start += 4) {
        unsigned value = 0;
        for (std::size_t i = start; i < std::min(start + 4, bits.size()); ++i) {
            if (bits[i]) value |= 1u << (i - start);
        }
        text.push_back(hex_digit(value));
    }
    return text;
}

std::optional<std::vector<bool>> bitmap_from_hex(std::string_view text, std::size_t count) {
    if (text.size() != (count + 3) / 4) return std::nullopt;
    std::vector<bool> bits(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const int value = hex_digit_value(text[i / 4], HexCase::lower);
        if (value < 0) return std::nullopt;
        bits[i] = (value >> (i % 4) & 1) != 0;
    }
    return bits;
}

// The digests of the received chunks, 64 digits each, in chunk order; missing chunks have none.
std::string digests_to_hex(const std::vector<bool>& received, const std::vector<Sha256Digest>& digests) {
    std::string text;
    for (std::size_t i = 0; i < received.size() && i < digests.size(); ++i) {
        if (received[i]) text += to_hex(digests[i]);
    }
    return text;
}

std::optional<std::vector<Sha256Digest>> digests_from_hex(std::string_view text,
                                                          const std::vector<bool>& received) {
    std::vector<Sha256Digest> digests(received.size());
    for (std::size_t i = 0; i < received.size(); ++i) {
        if (!received[i]) continue;
        if (text.size() < 64) return std::nullopt;
        const auto digest = parse_sha256_hex(text.substr(0, 64));
        if (!digest) return std::nullopt;
        digests[i] = *digest;
        text.remove_prefix(64);
    }
    if (!text.empty()) return std::nullopt;
    return digests;
}

std::optional<FileInfo> file_info_from_json(const nlohmann::ordered_json& json) {
    if (!json.is_object()) return std::nullopt;
    FileInfo info;
    const auto text = [&json](const char* key, std::string& into) {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) return false;
        into = found->get<std::string>();
        return true;
    };
    const auto size = json.find("size");
    if (size == json.end() || !size->is_number_unsigned()) return std::nullopt;
    info.size = size->get<std::uint64_t>();
    if (!text("name", info.name) || !text("original_name", info.original_name) || !text("path", info.path) ||
        !text("formatted_size", info.formatted_size) || !text("speed", info.speed) ||
        !text("category", info.category) || !text("extension", info.extension) ||
        !text("timestamp", info.timestamp) || !text("date", info.date)) {
        return std::nullopt;
    }
    return info;
}

// Our hidden files by their names: ".{something}{suffix}", nothing else.
bool is_ours(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() + 1 && name.front() == '.' && ends_with(name, suffix);
}

bool is_regular_file_here(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

bool older_than(const fs::path& path, Clock::time_point limit) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return false;
    return std::chrono::file_clock::to_sys(modified) < limit;
}

// Throws UploadSessionError unless `size` bytes fit in `folder` with UPLOAD_FREE_SPACE_MARGIN to spare.
void check_free_space(const fs::path& folder, std::uint64_t size) {
    using Kind = UploadSessionError::Kind;
    std::error_code ec;
    const auto space = fs::space(folder, ec);
    if (ec)
        throw UploadSessionError(
            Kind::io, "cannot read the free space of " + utf8_from_path(folder) + ": " + ec.message());
    if (space.available >= UPLOAD_FREE_SPACE_MARGIN && space.available - UPLOAD_FREE_SPACE_MARGIN >= size)
        return;
    throw UploadSessionError(
        Kind::no_space, "Bilgisayarda yeterli boş alan yok: " + format_size(size) + " gerekli, " +
                            format_size(space.available) + " boş, " + format_size(UPLOAD_FREE_SPACE_MARGIN) +
                            " boş kalmalı. / Not enough free space on the PC: " + format_size(size) +
                            " needed, " + format_size(space.available) + " free, " +
                            format_size(UPLOAD_FREE_SPACE_MARGIN) + " must stay free.");
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    if (!platform::remove_file(path, ec) && ec) {
        log_line(TAG, "Cannot remove " + utf8_from_path(path) + ": " + ec.message());
    }
}

}  // namespace

bool is_session_id(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::string partial_file_name(std::string_view clean_name, std::uint64_t n) {
    // Every suffix of ours has the same length, so what fits for one fits for all.
    const std::size_t budget = MAX_NAME_LENGTH - 1 - PARTIAL_SUFFIX.size() - NUMBER_ROOM;
    return "." + candidate_name(shorten_name(clean_name, budget), n) + std::string(PARTIAL_SUFFIX);
}

// ---------------------------------------------------------------------------------------------------
// UploadSession

std::uint64_t UploadSession::chunk_length(std::uint64_t index) const {
    const std::uint64_t offset = chunk_offset(index);
    return std::min(chunk_size_, size_ - std::min(size_, offset));
}

fs::path UploadSession::partial_path() const {
    return work_folder_ / path_from_utf8(base_ + std::string(PARTIAL_SUFFIX));
}

fs::path UploadSession::journal_path() const {
    return journal_folder_ / path_from_utf8(journal_base_ + std::string(JOURNAL_SUFFIX));
}

std::vector<std::uint64_t> UploadSession::missing_chunks() const {
    std::vector<std::uint64_t> missing;
    missing.reserve(missing_count_);
    for (std::uint64_t i = 0; i < received_.size(); ++i) {
        if (!received_[i]) missing.push_back(i);
    }
    return missing;
}

std::uint64_t UploadSession::received_bytes() const {
    std::uint64_t bytes = 0;
    for (std::uint64_t i = 0; i < received_.size(); ++i) {
        if (received_[i]) bytes += chunk_length(i);
    }
    return bytes;
}

double UploadSession::elapsed_seconds() const {
    return std::chrono::duration<double>(Clock::now() - created_).count();
}

std::shared_ptr<platform::PositionalFile> UploadSession::open_file_(std::error_code& ec) {
    if (!partial_) {
        auto file = std::make_shared<platform::PositionalFile>();
        if (!file->open_existing(partial_path(), ec)) return nullptr;
        partial_ = std::move(file);
    }
    ec.clear();
    return partial_;
}

void UploadSession::close_for_writer_() {
    if (open_writers_ > 0 && --open_writers_ == 0) close_file_();
}

void UploadSession::close_file_() { partial_.reset(); }

// ---------------------------------------------------------------------------------------------------
// ChunkWriter

ChunkWriter::ChunkWriter(std::shared_ptr<UploadSession> session, std::uint64_t index)
    : session_(std::move(session)), index_(index), token_(session_->next_token_++) {
    session_->writers_[index_] = token_;
}

ChunkWriter::~ChunkWriter() {
    const auto found = session_->writers_.find(index_);
    if (found != session_->writers_.end() && found->second == token_) session_->writers_.erase(found);
    if (opened_) session_->close_for_writer_();
}

bool ChunkWriter::owns() const {
    if (session_->closed_) return false;
    const auto found = session_->writers_.find(index_);
    return found != session_->writers_.end() && found->second == token_;
}

boost::asio::awaitable<ChunkWriter::Result> ChunkWriter::write(std::span<const char> bytes,
                                                               std::error_code& ec) {
    if (!owns()) co_return Result::superseded;
    if (written_ + bytes.size() > session_->chunk_length(index_)) co_return Result::too_long;
    if (!opened_) {
        ++session_->open_writers_;
        opened_ = true;
    }
    std::shared_ptr<platform::PositionalFile> file = session_->open_file_(ec);
    if (!file) co_return Result::failed;
    const std::uint64_t offset = session_->chunk_offset(index_) + written_;
    // A named job: GCC 12 mishandles a lambda temporary that owns a shared_ptr inside co_await.
    auto write_piece = [file = std::move(file), offset, bytes] {
        std::error_code write_error;
        file->write_at(offset, bytes, write_error);
        return write_error;
    };
    // Hashed on a lane of the writer's own while the session's lane writes: the chunks of one session
    // sent side by side are hashed on several threads, and only their writes wait for each other.
    auto hash_piece = [hash = &hash_, bytes] { hash->update(bytes); };
    IoThreads& disk = IoThreads::instance();
    ec = co_await (disk.run(session_->lane_, std::move(write_piece)) && disk.run(hash_lane_, hash_piece));
    if (ec) co_return Result::failed;
    written_ += bytes.size();
    co_return Result::written;
}

// ---------------------------------------------------------------------------------------------------
// UploadSessionStore

UploadSessionStore::UploadSessionStore(WorkFolders& work_folders, fs::path finished_folder,
                                       std::uint64_t chunk_size, Clock::duration max_idle)
    : work_folders_(work_folders),
      finished_folder_(std::move(finished_folder)),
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
    check_free_space(folder, request.size);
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
        sanitize_filename(request.name.empty() ? "dosya" : request.name), request.content_type);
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
            give_up(Kind::no_space,
                    "Bilgisayarda yeterli boş alan yok: " + format_size(request.size) + " gerekli.");
        }
        give_up(Kind::io, "cannot reserve " + format_size(request.size) + " for " +
                              utf8_from_path(session->partial_path()) + ": " + ec.message());
    }
    if (!partial.close(ec))
        give_up(Kind::io, "cannot close " + utf8_from_path(session->partial_path()) + ": " + ec.message());
    try {
        write_journal_(*session);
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
    auto session = read_journal_(journal, {}, {});
    if (!session || !session->file_ || session->id_ != id) return nullptr;
    return session;
}

bool UploadSessionStore::accept_chunk(ChunkWriter& writer, const Sha256Digest& digest) {
    if (!writer.owns()) return false;
    UploadSession& session = writer.session();
    if (!session.received_[writer.index()]) {
        session.received_[writer.index()] = true;
        --session.missing_count_;
    }
    session.digests_[writer.index()] = digest;
    session.updated_ = Clock::now();
    write_journal_(session);
    // Every chunk is in: the file is let go of now, so that it can become the finished file (Windows
    // moves no file that is open). Every other writer of the session has been taken over by now.
    if (session.all_received()) session.close_file_();
    return true;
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
    write_journal_(session);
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
        write_journal_(session);
    } catch (const UploadSessionError& e) {
        // The file is in place; only a lost reply could not be told about it after a restart.
        log_line(TAG, e.what());
    }
    remove_quietly(work_journal);
    session.work_hold_.release();
}

void UploadSessionStore::remove(UploadSession& session) {
    session.close_file_();
    session.closed_ = true;
    if (!session.file_) remove_quietly(session.partial_path());
    remove_quietly(session.journal_path());
    session.work_hold_.release();
    sessions_.erase(session.id_);
}

void UploadSessionStore::write_journal_(const UploadSession& session) const {
    nlohmann::ordered_json journal;
    journal["version"] = JOURNAL_VERSION;
    journal["id"] = session.id_;
    journal["name"] = session.name_;
    journal["type"] = session.content_type_;
    journal["size"] = session.size_;
    journal["last_modified"] =
        session.last_modified_ ? nlohmann::ordered_json(*session.last_modified_) : nullptr;
    journal["chunk_size"] = session.chunk_size_;
    journal["created"] = to_ms(session.created_);
    journal["updated"] = to_ms(session.updated_);
    journal["received"] = bitmap_to_hex(session.received_);
    journal["digests"] = digests_to_hex(session.received_, session.digests_);
    journal["finishing"] = session.finishing_name_.empty() ? nlohmann::ordered_json(nullptr)
                                                           : nlohmann::ordered_json(session.finishing_name_);
    journal["file"] = session.file_ ? to_json(*session.file_) : nullptr;
    const std::string text = journal.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    // A draft beside the journal, renamed over it: a stop halfway leaves the previous journal whole.
    // The draft is made with exclusive create, so a link planted under its name leads nowhere.
    const fs::path draft =
        session.journal_folder_ / path_from_utf8(session.journal_base_ + std::string(JOURNAL_TEMP_SUFFIX));
    std::error_code ec;
    platform::remove_file(draft, ec);
    platform::File file = platform::create_new_file(draft, ec);
    if (!file) {
        throw UploadSessionError(UploadSessionError::Kind::io,
                                 "cannot write " + utf8_from_path(draft) + ": " + ec.message());
    }
    const bool written = file.write(text, ec);
    const bool closed = file.close(ec);
    if (!written || !closed) {
        remove_quietly(draft);
        throw UploadSessionError(UploadSessionError::Kind::io, "cannot write " + utf8_from_path(draft));
    }
    if (!platform::rename_file(draft, session.journal_path(), ec)) {
        remove_quietly(draft);
        throw UploadSessionError(
            UploadSessionError::Kind::io,
            "cannot replace " + utf8_from_path(session.journal_path()) + ": " + ec.message());
    }
}

std::optional<std::string> UploadSessionStore::read_chunk_state_(const nlohmann::ordered_json& journal,
                                                                 int version, UploadSession& session) {
    const std::uint64_t chunks = session.received_.size();
    // A finished session is kept only for its record: nothing of it is checked or written any more.
    const bool finished = !journal.at("file").is_null();
    if (!finished && version == JOURNAL_VERSION_WITHOUT_DIGESTS) {
        // Nothing to check its chunks against: they are sent again.
        session.received_.assign(chunks, false);
        session.digests_.assign(chunks, Sha256Digest{});
    } else if (!finished) {
        auto digests = digests_from_hex(journal.at("digests").get<std::string>(), session.received_);
        if (!digests) return std::string("bad chunk digests");
        session.digests_ = std::move(*digests);
        if (const auto& finishing = journal.at("finishing"); finishing.is_string()) {
            session.finishing_name_ = finishing.get<std::string>();
            // A plain name inside the save folder, as the program makes them, or nothing to trust.
            if (sanitize_filename(session.finishing_name_) != session.finishing_name_ ||
                session.finishing_name_ == "." || session.finishing_name_ == "..")
                return std::string("bad finishing name");
        }
    }
    return std::nullopt;
}

std::optional<std::string> UploadSessionStore::take_up_where_it_stands_(const nlohmann::ordered_json& journal,
                                                                        UploadSession& session) {
    const fs::path& work_folder = session.work_folder_;
    if (const auto& file = journal.at("file"); !file.is_null()) {
        session.file_ = file_info_from_json(file);
        if (!session.file_) return std::string("bad file record");
        session.closed_ = true;
    } else if (!work_folder.empty() && !is_regular_file_here(session.partial_path()) &&
               !session.finishing_name_.empty()) {
        // Stopped while it was being finished: it is whole under its new name, or it is lost.
        const fs::path finished = session.folder_ / path_from_utf8(session.finishing_name_);
        std::error_code finished_ec;
        if (!is_regular_file_here(finished) || fs::file_size(finished, finished_ec) != session.size_)
            return std::string("its partial file is missing and the finished file is not in its place");
        const double seconds = std::chrono::duration<double>(session.updated_ - session.created_).count();
        session.file_ =
            make_file_record(session.finishing_name_, session.name_, session.folder_, session.size_,
                             format_speed(session.size_, seconds), Clock::to_time_t(session.updated_));
        session.closed_ = true;
        log_line(TAG, "Finished an upload that was stopped while it was being finished: " +
                          utf8_from_path(finished));
    } else {
        std::error_code partial_ec;
        const auto partial = session.partial_path();
        if (work_folder.empty() || !is_regular_file_here(partial) ||
            fs::file_size(partial, partial_ec) != session.size_) {
            return std::string("its partial file is missing or has the wrong size");
        }
    }
    return std::nullopt;
}

std::shared_ptr<UploadSession> UploadSessionStore::read_journal_(const fs::path& journal_path,
                                                                 const fs::path& save_folder,
                                                                 const fs::path& work_folder) const {
    const std::string file_name = utf8_from_path(journal_path.filename());
    const auto reject = [&](const std::string& why) -> std::shared_ptr<UploadSession> {
        log_line(TAG, "Ignoring " + utf8_from_path(journal_path) + ": " + why);
        return nullptr;
    };
    std::error_code size_ec;
    if (fs::file_size(journal_path, size_ec) > JOURNAL_SIZE_LIMIT || size_ec) return reject("not a journal");
    std::ifstream in(journal_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto journal = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    try {
        const int version = journal.is_object() ? journal.value("version", 0) : 0;
        if (version != JOURNAL_VERSION && version != JOURNAL_VERSION_WITHOUT_DIGESTS)
            return reject("not a journal");
        auto session = std::make_shared<UploadSession>();
        session->id_ = journal.at("id").get<std::string>();
        session->name_ = journal.at("name").get<std::string>();
        session->content_type_ = journal.at("type").get<std::string>();
        session->size_ = journal.at("size").get<std::uint64_t>();
        if (const auto& modified = journal.at("last_modified"); modified.is_number_integer()) {
            session->last_modified_ = modified.get<std::int64_t>();
        }
        session->chunk_size_ = journal.at("chunk_size").get<std::uint64_t>();
        session->created_ = from_ms(journal.at("created").get<std::int64_t>());
        session->updated_ = from_ms(journal.at("updated").get<std::int64_t>());
        session->folder_ = save_folder;
        session->work_folder_ = work_folder;
        session->journal_folder_ = journal_path.parent_path();
        session->base_ = session->journal_base_ =
            file_name.substr(0, file_name.size() - JOURNAL_SUFFIX.size());
        if (!is_session_id(session->id_) || sessions_.contains(session->id_)) {
            return reject("bad or repeated session id");
        }
        if (session->size_ > MAX_SESSION_UPLOAD_SIZE || session->chunk_size_ == 0 ||
            session->chunk_size_ > MAX_UPLOAD_CHUNK_SIZE) {
            return reject("sizes out of range");
        }
        const std::uint64_t chunks =
            session->size_ == 0 ? 1 : (session->size_ + session->chunk_size_ - 1) / session->chunk_size_;
        auto received = bitmap_from_hex(journal.at("received").get<std::string>(), chunks);
        if (!received) return reject("bad chunk map");
        session->received_ = std::move(*received);
        if (auto why = read_chunk_state_(journal, version, *session)) return reject(*why);
        session->missing_count_ = static_cast<std::uint64_t>(
            std::count(session->received_.begin(), session->received_.end(), false));
        if (auto why = take_up_where_it_stands_(journal, *session)) return reject(*why);
        return session;
    } catch (const std::exception& e) {
        return reject(e.what());
    }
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
        auto session = read_journal_(entry.path(), save_folder, work_folder);
        if (!session) continue;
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
                log_line(TAG, "Moved " + utf8_from_path(work_folder) + " aside to " + utf8_from_path(aside) +
                                  ": the program keeps its work files there");
                return;
            }
            if (ec != std::errc::file_exists) {
                log_line(TAG, "Cannot move " + utf8_from_path(work_folder) + " aside: " + ec.message());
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
        log_line(TAG, "Removing a file an earlier run left unfinished: " + utf8_from_path(path));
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
        log_line(TAG, "Chunk " + std::to_string(index) + " of " + utf8_from_path(session.partial_path()) +
                          " does not match its SHA-256: it is asked for again");
    }
    session.checked_ = true;
    if (!chunks.empty()) write_journal_(session);
}

std::vector<std::uint64_t> damaged_chunks(const UploadSession& session) {
    std::vector<std::uint64_t> damaged;
    std::error_code ec;
    platform::File file = platform::open_file_for_reading(session.partial_path(), ec);
    std::vector<char> buffer;
    for (std::uint64_t index = 0; index < session.chunk_count(); ++index) {
        if (!session.has_chunk(index)) continue;
        buffer.resize(session.chunk_length(index));
        if (!file || !file.seek(session.chunk_offset(index), ec) || !file.read(buffer, ec)) {
            damaged.push_back(index);
            continue;
        }
        Sha256 hash;
        hash.update(buffer);
        if (hash.finish() != session.chunk_digest(index)) damaged.push_back(index);
    }
    return damaged;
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
            log_line(TAG, "Removing an upload session that got no chunk in " +
                              std::to_string(UPLOAD_SESSION_UNSTARTED_MAX_IDLE.count()) +
                              " minutes: " + utf8_from_path(session->partial_path()));
        } else if (!session->file_) {
            log_line(TAG,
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
        log_line(TAG, "Removing a leftover upload file: " + utf8_from_path(path));
        remove_quietly(path);
    }
    return strays.size();
}

}  // namespace vyrel
