#pragma once
// An upload session's journal: a JSON file beside the partial file that says what the session is,
// which chunks have arrived and with what SHA-256, and the name a finishing file takes. It is written
// whole after every change (a draft, renamed over it) and read back at the next start. Version 2;
// a journal of version 1 names no digests, and its chunks are asked for again.
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/upload_session.hpp"

namespace vyrel {

class SessionJournal {
  public:
    // A session's journal as it stands when taken, ready to be written where the session is not:
    // a chunk's journal is written on the disk's threads.
    struct Copy {
        std::string text;
        std::filesystem::path draft;
        std::filesystem::path target;
        // A draft beside the journal, made with exclusive create (so a link planted under its name
        // leads nowhere), then renamed over it, so a stop halfway leaves the previous one whole.
        // Throws UploadSessionError (io).
        void write() const;
    };
    static Copy copy(const UploadSession& session);

    // copy(session).write().
    static void write(const UploadSession& session);

    // The session the journal at `journal_path` describes, saving into `save_folder` with its partial
    // file in `work_folder` (both empty for a finished session's journal, kept for its record alone);
    // nullptr, logged, for a journal that cannot be used.
    static std::shared_ptr<UploadSession> read(const std::filesystem::path& journal_path,
                                               const std::filesystem::path& save_folder,
                                               const std::filesystem::path& work_folder);

  private:
    // The chunk map's digests (or, for an earlier journal, none: every chunk missing) and the finishing
    // name; why the journal cannot be used, if it cannot.
    static std::optional<std::string> read_chunk_state_(const nlohmann::ordered_json& journal, int version,
                                                        UploadSession& session);
    // Finished, finished during a stop, or with its partial file beside the journal: why not, if not.
    static std::optional<std::string> take_up_where_it_stands_(const nlohmann::ordered_json& journal,
                                                               UploadSession& session);
};

}  // namespace vyrel
