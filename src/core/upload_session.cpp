#include "core/upload_session.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <string>

#include "base/log.hpp"
#include "core/naming.hpp"
#include "platform/files.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace boost::asio::experimental::awaitable_operators;

// "_" and the longest number candidate_name may add.
constexpr std::size_t NUMBER_ROOM = 21;

}  // namespace

// Our hidden files by their names: ".{something}{suffix}", nothing else.
bool is_ours(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() + 1 && name.front() == '.' && name.ends_with(suffix);
}

bool is_regular_file_here(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    if (!platform::remove_file(path, ec) && ec) {
        log_line(UPLOAD_SESSIONS_LOG_TAG, "Cannot remove " + utf8_from_path(path) + ": " + ec.message());
    }
}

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

boost::asio::awaitable<ChunkWriter::Result> ChunkWriter::write(std::shared_ptr<const std::vector<char>> piece,
                                                               std::size_t length, std::error_code& ec) {
    if (!owns()) co_return Result::superseded;
    if (written_ + length > session_->chunk_length(index_)) co_return Result::too_long;
    if (!opened_) {
        ++session_->open_writers_;
        opened_ = true;
    }
    std::shared_ptr<platform::PositionalFile> file = session_->open_file_(ec);
    if (!file) co_return Result::failed;
    const std::uint64_t offset = session_->chunk_offset(index_) + written_;
    const std::span<const char> bytes(piece->data(), length);
    // Both jobs own the piece: the caller may let go of it while it is still being hashed. A named
    // job: GCC 12 mishandles a lambda temporary that owns a shared_ptr inside co_await.
    auto write_piece = [file = std::move(file), offset, bytes, piece] {
        std::error_code write_error;
        file->write_at(offset, bytes, write_error);
        return write_error;
    };
    // Hashed on a lane of the writer's own while the session's lane writes: the chunks of one session
    // sent side by side are hashed on several threads, and only their writes wait for each other.
    auto hash_piece = [hash = hash_, piece = std::move(piece), bytes] { hash->update(bytes); };
    const boost::asio::any_io_executor home = co_await boost::asio::this_coro::executor;
    IoThreads& disk = IoThreads::instance();
    StartedJob earlier = std::exchange(hashing_, disk.start(hash_lane_, std::move(hash_piece), home));
    ec = co_await disk.run(session_->lane_, std::move(write_piece));
    if (earlier.pending()) co_await earlier.wait();
    if (ec) co_return Result::failed;
    written_ += length;
    co_return Result::written;
}

boost::asio::awaitable<Sha256Digest> ChunkWriter::digest() {
    if (hashing_.pending()) co_await hashing_.wait();
    co_return hash_->finish();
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

}  // namespace vyrel
