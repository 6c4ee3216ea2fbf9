#pragma once
// The save folder's work area: the hidden folder where every upload's bytes wait until they are
// whole. It lies in the save folder itself, so a finished file reaches its name by a rename on the
// same file system, never by a copy. Nothing there is a received file, and it goes once it is empty
// and no save has used it for a few seconds, so that the save folder is left as the user had it.
//   .{16 hex digits}.vyrel-save   a raw upload's or a form part's bytes
//   .{name}.vyrel-part / .vyrel-json / .vyrel-jnew   a resumable upload, its journal and its draft
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vyrel {

inline constexpr std::string_view UPLOAD_WORK_FOLDER = ".vyrel-work";
inline constexpr std::string_view SAVE_WORK_SUFFIX = ".vyrel-save";

// The work folder of a save folder.
std::filesystem::path upload_work_folder(const std::filesystem::path& save_folder);

// A new name for a save's bytes: "." + 16 random hex digits + SAVE_WORK_SUFFIX. Empty when the
// system has no random numbers to give.
std::string new_save_work_name();

// Removes the work folder once nothing is in it. A folder of any other name is left alone.
void remove_work_folder_if_empty(const std::filesystem::path& work_folder);

// The work folders in use. A save holds its save folder's work folder from its first byte to its
// last step, so no other save's end can remove it under it. Once nothing holds it, it is removed when
// empty, after LINGER without a new hold: a burst of small saves makes and removes it once instead of
// once each (on an ext4 disk that is about a quarter of what a small durable save costs). Server
// thread only.
class WorkFolders {
  public:
    static constexpr std::chrono::seconds LINGER{3};

    class Hold {
      public:
        Hold() = default;
        ~Hold() { release(); }
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // The work folder; empty for a hold on nothing.
        const std::filesystem::path& path() const { return folder_; }
        explicit operator bool() const { return owner_ != nullptr; }
        // Lets go now rather than at destruction.
        void release();

      private:
        friend class WorkFolders;
        Hold(WorkFolders& owner, std::filesystem::path folder) : owner_(&owner), folder_(std::move(folder)) {}

        WorkFolders* owner_ = nullptr;
        std::filesystem::path folder_;
    };

    explicit WorkFolders(std::chrono::steady_clock::duration linger = LINGER) : linger_(linger) {}
    // Removes every empty work folder it knows that nothing holds.
    ~WorkFolders();
    WorkFolders(const WorkFolders&) = delete;
    WorkFolders& operator=(const WorkFolders&) = delete;

    // From now on a work folder nothing holds waits LINGER on `executor` before it is removed; until
    // then (no loop to wait on) it is removed at once.
    void start(boost::asio::any_io_executor executor);
    // The loop has stopped: the work folders nothing holds go now, and from now on at once.
    void stop();

    // Holds `save_folder`'s work folder, making it when it is missing. An empty hold, with `ec` set,
    // when it cannot be made or something else has its name.
    Hold hold(const std::filesystem::path& save_folder, std::error_code& ec);

    // Removes `save_folder`'s work folder if it is empty and nothing holds it (the clean-up at start
    // and the periodic sweep).
    void remove_if_unused(const std::filesystem::path& save_folder);

  private:
    struct Folder {
        std::size_t holds = 0;
        std::uint64_t releases = 0;  // tells a lingering removal whether it is still the latest
    };
    void release_(const std::filesystem::path& folder);
    void remove_later_(const std::filesystem::path& folder, std::uint64_t release);

    std::chrono::steady_clock::duration linger_;
    std::map<std::filesystem::path, Folder> folders_;
    std::optional<boost::asio::any_io_executor> executor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vyrel
