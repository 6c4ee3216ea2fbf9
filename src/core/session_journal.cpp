#include "core/session_journal.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/log.hpp"
#include "core/naming.hpp"
#include "platform/files.hpp"
#include "text/hex.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// 2: with each received chunk's SHA-256 and the name a finishing file takes. A journal of version 1
// names no digests: its chunks are asked for again.
constexpr int JOURNAL_VERSION = 2;
constexpr int JOURNAL_VERSION_WITHOUT_DIGESTS = 1;
// A journal holds 64 digits per chunk; anything bigger than the largest session's is not one of ours.
constexpr std::uintmax_t JOURNAL_SIZE_LIMIT = 64 * (MAX_SESSION_UPLOAD_SIZE / UPLOAD_CHUNK_SIZE) + 64 * 1024;

std::int64_t to_ms(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Clock::time_point from_ms(std::int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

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

}  // namespace

SessionJournal::Copy SessionJournal::copy(const UploadSession& session) {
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
    return Copy{
        .text = journal.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
        .draft = session.journal_folder_ /
                 path_from_utf8(session.journal_base_ + std::string(JOURNAL_TEMP_SUFFIX)),
        .target = session.journal_path(),
    };
}

void SessionJournal::Copy::write() const {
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
    if (!platform::rename_file(draft, target, ec)) {
        remove_quietly(draft);
        throw UploadSessionError(UploadSessionError::Kind::io,
                                 "cannot replace " + utf8_from_path(target) + ": " + ec.message());
    }
}

void SessionJournal::write(const UploadSession& session) { copy(session).write(); }

std::optional<std::string> SessionJournal::read_chunk_state_(const nlohmann::ordered_json& journal,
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

std::optional<std::string> SessionJournal::take_up_where_it_stands_(const nlohmann::ordered_json& journal,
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
        log_line(
            UPLOAD_SESSIONS_LOG_TAG,
            "Finished an upload that was stopped while it was being finished: " + utf8_from_path(finished));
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

std::shared_ptr<UploadSession> SessionJournal::read(const fs::path& journal_path, const fs::path& save_folder,
                                                    const fs::path& work_folder) {
    const std::string file_name = utf8_from_path(journal_path.filename());
    const auto reject = [&](const std::string& why) -> std::shared_ptr<UploadSession> {
        log_line(UPLOAD_SESSIONS_LOG_TAG, "Ignoring " + utf8_from_path(journal_path) + ": " + why);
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
        if (!is_session_id(session->id_)) return reject("bad session id");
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

}  // namespace vyrel
