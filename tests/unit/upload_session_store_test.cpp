#include "core/upload_session_store.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <random>

#include "core/io_threads.hpp"
#include "core/naming.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace vyrel;

namespace {

constexpr std::uint64_t CHUNK = 1024;
// The free space a new session leaves, as the program's usual one.
constexpr std::uint64_t FREE_SPACE_MARGIN = std::uint64_t{1} << 30;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    std::mt19937 random(seed);
    for (auto& byte : data) byte = static_cast<char>(random());
    return data;
}

UploadSessionRequest request_for(std::string name, std::uint64_t size, std::string type = {}) {
    UploadSessionRequest request;
    request.name = std::move(name);
    request.size = size;
    request.content_type = std::move(type);
    request.last_modified = 1700000000123;
    return request;
}

Sha256Digest digest_of(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

// A step of the server's, run to its end here (its jobs on the disk's threads, as the server's are).
template <typename T>
T run_now(boost::asio::awaitable<T> step) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(step), boost::asio::use_future);
    io.run();
    return result.get();
}

// Holds every disk thread (from `io`, once it runs) until release(): jobs given meanwhile wait.
class HeldDiskThreads {
  public:
    explicit HeldDiskThreads(boost::asio::io_context& io) {
        const std::shared_future<void> released = release_.get_future().share();
        IoThreads& disk = IoThreads::instance();
        lanes_.reserve(IO_THREAD_COUNT);
        for (std::size_t i = 0; i < IO_THREAD_COUNT; ++i) {
            lanes_.push_back(disk.new_lane());
            boost::asio::co_spawn(io, disk.run(lanes_.back(), [released] { released.wait(); }),
                                  boost::asio::detached);
        }
    }
    void release() { release_.set_value(); }

  private:
    std::promise<void> release_;
    std::vector<IoThreads::Lane> lanes_;
};

ChunkWriter::Result write_now(ChunkWriter& writer, std::string_view bytes, std::error_code& ec) {
    return run_now(
        writer.write(std::make_shared<std::vector<char>>(bytes.begin(), bytes.end()), bytes.size(), ec));
}

// Writes chunk `index` of `data` through a writer and has the store accept it.
bool send_chunk(UploadSessionStore& store, const std::shared_ptr<UploadSession>& session, std::uint64_t index,
                const std::string& data) {
    ChunkWriter writer(session, index);
    const auto piece =
        std::string_view(data).substr(session->chunk_offset(index), session->chunk_length(index));
    std::error_code ec;
    if (write_now(writer, piece, ec) != ChunkWriter::Result::written) return false;
    return run_now(store.accept_chunk(writer, digest_of(piece)));
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UploadStore : public testing::Test {
  protected:
    fs::path work() const { return upload_work_folder(dir_.path()); }

    test::TempDir dir_{"vyrel-session-test"};
    test::TempDir finished_{"vyrel-finished-test"};
    WorkFolders work_folders_;
    UploadSessionStore store_{work_folders_, finished_.path(), FREE_SPACE_MARGIN, CHUNK};
};

}  // namespace

TEST(UploadSessionNames, PartialNamesAreHiddenNumberedAndFitTheFileSystem) {
    EXPECT_EQ(partial_file_name("IMG_0001.MOV", 0), ".IMG_0001.MOV.vyrel-part");
    EXPECT_EQ(partial_file_name("IMG_0001.MOV", 2), ".IMG_0001_2.MOV.vyrel-part");
    const std::string long_name = std::string(300, 'a') + ".mov";
    const std::string turkish =
        std::string(120, 'x') + std::string(60, 'a') + "ğüşıöç" + std::string(40, 'b') + ".mov";
    for (const std::string& name :
         {long_name, turkish, std::string(250, 'z'), std::string("ş") + std::string(254, 'x')}) {
        for (const std::uint64_t n : {0ull, 7ull, 18446744073709551615ull}) {
            const std::string partial = partial_file_name(name, n);
            EXPECT_LE(name_length(partial, NATIVE_NAME_RULES), MAX_NAME_LENGTH) << partial;
            EXPECT_TRUE(partial.starts_with(".")) << partial;
            EXPECT_TRUE(partial.ends_with(".vyrel-part")) << partial;
            EXPECT_EQ(sanitize_filename(partial), partial) << "valid UTF-8 and nothing to clean";
        }
    }
    EXPECT_NE(partial_file_name(long_name, 1), partial_file_name(long_name, 2));
}

TEST(UploadSessionNames, SessionIdsAre32LowerCaseHexDigits) {
    EXPECT_TRUE(is_session_id("0123456789abcdef0123456789abcdef"));
    for (const char* bad : {"", "0123456789ABCDEF0123456789abcdef", "0123456789abcdef0123456789abcde",
                            "0123456789abcdef0123456789abcdef0", "../../../../etc/passwd/aaaaaaaaaa",
                            "0123456789abcdef0123456789abcde/"}) {
        EXPECT_FALSE(is_session_id(bad)) << bad;
    }
}

TEST_F(UploadStore, SessionStartsWithAPreallocatedHiddenFileAndAJournal) {
    const auto session = store_.create(dir_.path(), request_for("clip.mov", 2500, "video/quicktime"));
    EXPECT_TRUE(is_session_id(session->id()));
    EXPECT_EQ(session->chunk_count(), 3u);
    EXPECT_EQ(session->chunk_length(0), CHUNK);
    EXPECT_EQ(session->chunk_length(2), 452u);
    EXPECT_EQ(session->missing_chunks(), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(names_in(work()), (std::vector<std::string>{".clip.mov.vyrel-json", ".clip.mov.vyrel-part"}));
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{".vyrel-work"}));
    EXPECT_EQ(fs::file_size(session->partial_path()), 2500u);
    const auto journal = nlohmann::json::parse(test::read_file(session->journal_path()));
    EXPECT_EQ(journal["id"], session->id());
    EXPECT_EQ(journal["name"], "clip.mov");
    EXPECT_EQ(journal["size"], 2500);
    EXPECT_EQ(journal["last_modified"], 1700000000123);
    EXPECT_EQ(journal["received"], "0");
    EXPECT_EQ(store_.find(session->id()), session);
    EXPECT_EQ(store_.find("0123456789abcdef0123456789abcdef"), nullptr);
}

TEST_F(UploadStore, TwoSessionsOfOneNameGetTwoPartialFiles) {
    const auto first = store_.create(dir_.path(), request_for("IMG_0001.HEIC", 10));
    const auto second = store_.create(dir_.path(), request_for("IMG_0001.HEIC", 10));
    EXPECT_NE(first->id(), second->id());
    EXPECT_NE(first->partial_path(), second->partial_path());
    EXPECT_EQ(second->partial_path().filename(), ".IMG_0001_1.HEIC.vyrel-part");
}

TEST_F(UploadStore, AnEmptyFileHasOneEmptyChunk) {
    const auto session = store_.create(dir_.path(), request_for("empty.txt", 0));
    EXPECT_EQ(session->chunk_count(), 1u);
    EXPECT_EQ(session->chunk_length(0), 0u);
    EXPECT_TRUE(send_chunk(store_, session, 0, ""));
    EXPECT_TRUE(session->all_received());
}

TEST_F(UploadStore, ChunksInAnyOrderAndTwiceMakeTheWholeFile) {
    const std::string data = random_bytes(5 * CHUNK + 100, 1);
    const auto session = store_.create(dir_.path(), request_for("data.bin", data.size()));
    for (const std::uint64_t index : {5u, 0u, 3u, 3u, 1u, 4u}) {
        EXPECT_TRUE(send_chunk(store_, session, index, data));
        EXPECT_FALSE(session->all_received());
    }
    EXPECT_EQ(session->missing_chunks(), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(session->received_bytes(), 4 * CHUNK + 100);
    EXPECT_TRUE(send_chunk(store_, session, 2, data));
    EXPECT_TRUE(session->all_received());
    EXPECT_EQ(test::read_file(session->partial_path()), data);
}

TEST_F(UploadStore, AChunkWriterCannotWritePastItsChunk) {
    const auto session = store_.create(dir_.path(), request_for("data.bin", 2 * CHUNK));
    ChunkWriter writer(session, 1);
    std::error_code ec;
    EXPECT_EQ(write_now(writer, std::string(CHUNK - 1, 'a'), ec), ChunkWriter::Result::written);
    EXPECT_EQ(write_now(writer, std::string(2, 'a'), ec), ChunkWriter::Result::too_long);
    EXPECT_EQ(fs::file_size(session->partial_path()), 2 * CHUNK);
}

TEST_F(UploadStore, ANewerRequestForAChunkTakesItOverFromAStaleOne) {
    const std::string data = random_bytes(2 * CHUNK, 2);
    const auto session = store_.create(dir_.path(), request_for("data.bin", data.size()));
    std::error_code ec;
    ChunkWriter stale(session, 0);
    EXPECT_EQ(write_now(stale, std::string(10, 'x'), ec), ChunkWriter::Result::written);
    {
        ChunkWriter fresh(session, 0);
        EXPECT_FALSE(stale.owns());
        EXPECT_EQ(write_now(stale, std::string(10, 'x'), ec), ChunkWriter::Result::superseded);
        EXPECT_EQ(write_now(fresh, std::string_view(data).substr(0, CHUNK), ec),
                  ChunkWriter::Result::written);
        EXPECT_TRUE(run_now(store_.accept_chunk(fresh, digest_of(std::string_view(data).substr(0, CHUNK)))));
    }
    EXPECT_FALSE(run_now(store_.accept_chunk(stale, digest_of(std::string(20, 'x')))));
    EXPECT_EQ(test::read_file(session->partial_path()).substr(0, CHUNK), data.substr(0, CHUNK));
}

TEST_F(UploadStore, AnotherStoreTakesUpTheJournalsWhereTheFirstStopped) {
    const std::string data = random_bytes(3 * CHUNK, 3);
    std::string id;
    {
        WorkFolders first_work_folders;  // another run of the program
        UploadSessionStore first(first_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
        const auto session = first.create(dir_.path(), request_for("resume.bin", data.size(), "text/plain"));
        id = session->id();
        EXPECT_TRUE(send_chunk(first, session, 2, data));
        EXPECT_TRUE(send_chunk(first, session, 0, data));
    }
    EXPECT_EQ(store_.load(dir_.path()), 1u);
    const auto session = store_.find(id);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->name(), "resume.bin");
    EXPECT_EQ(session->content_type(), "text/plain");
    EXPECT_EQ(session->last_modified(), 1700000000123);
    EXPECT_EQ(session->missing_chunks(), (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(send_chunk(store_, session, 1, data));
    EXPECT_EQ(test::read_file(session->partial_path()), data);
}

TEST_F(UploadStore, AFinishedSessionKeepsItsRecordAcrossARestart) {
    const auto session = store_.create(dir_.path(), request_for("done.txt", 3));
    EXPECT_TRUE(send_chunk(store_, session, 0, "abc"));
    fs::rename(session->partial_path(), dir_ / "done.txt");
    FileInfo info{
        "done.txt", "done.txt",  (dir_ / "done.txt").string(), 3, "3 B", "0.0 MB/s", "document", ".txt",
        "10:00:00", "01.01.2026"};
    store_.mark_completed(*session, info);
    EXPECT_TRUE(session->closed());
    // The record is kept outside the save folder, which holds the file and nothing else, and only
    // there: a finished session costs no memory, however many there are.
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"done.txt"}));
    EXPECT_EQ(names_in(finished_.path()), (std::vector<std::string>{session->id() + ".vyrel-json"}));
    EXPECT_EQ(store_.size(), 0u);
    ASSERT_NE(store_.find(session->id()), nullptr);
    EXPECT_EQ(store_.find(session->id())->file(), info);

    WorkFolders again_work_folders;  // another run of the program
    UploadSessionStore again(again_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
    EXPECT_EQ(again.load(dir_.path()), 0u);
    ASSERT_NE(again.find(session->id()), nullptr);
    EXPECT_EQ(again.find(session->id())->file(), info);
    EXPECT_TRUE(again.find(session->id())->closed());
    EXPECT_EQ(again.find(std::string(32, 'a')), nullptr);
    EXPECT_EQ(again.find("../" + session->id()), nullptr);
}

TEST_F(UploadStore, JournalsThatPointElsewhereOrMakeNoSenseAreNotTakenUp) {
    const auto session = store_.create(dir_.path(), request_for("real.bin", 10));
    const auto good = nlohmann::json::parse(test::read_file(session->journal_path()));
    fs::create_directories(dir_ / "outside");
    test::write_file(dir_ / "outside" / "victim", "keep me");
    const auto journal_with = [&](const char* file_name, auto change) {
        auto journal = good;
        change(journal);
        test::write_file(work() / file_name, journal.dump());
    };
    // A partial file name in the journal is not used: only the file beside the journal counts.
    journal_with(".a.vyrel-json", [](auto& j) { j["id"] = "../outside/victim"; });
    journal_with(".b.vyrel-json", [](auto& j) { j["partial"] = "outside/victim"; });  // no partial beside it
    journal_with(".c.vyrel-json", [](auto& j) { j["received"] = "zz"; });
    journal_with(".d.vyrel-json", [](auto& j) { j["size"] = -1; });
    test::write_file(work() / ".e.vyrel-json", "not json");

    WorkFolders again_work_folders;  // another run of the program
    UploadSessionStore again(again_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
    EXPECT_EQ(again.load(dir_.path()), 1u);  // the real one
    EXPECT_NE(again.find(session->id()), nullptr);
    EXPECT_EQ(test::read_file(dir_ / "outside" / "victim"), "keep me");
}

TEST_F(UploadStore, JournalsBesideTheUsersFilesAreTheUsersFiles) {
    // Names like ours in the save folder itself are someone's files: sent by anyone, never taken up.
    const auto session = store_.create(dir_.path(), request_for("eski.bin", 2 * CHUNK));
    for (const char* name : {".eski.bin.vyrel-part", ".eski.bin.vyrel-json"})
        fs::copy_file(work() / name, dir_ / name);
    WorkFolders again_work_folders;  // another run of the program
    UploadSessionStore again(again_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
    store_.remove(*session);
    EXPECT_EQ(again.load(dir_.path()), 0u);
    EXPECT_EQ(names_in(dir_.path()),
              (std::vector<std::string>{".eski.bin.vyrel-json", ".eski.bin.vyrel-part"}));
}

TEST_F(UploadStore, ChunksWhoseBytesChangedAreAskedForAgainAfterARestart) {
    const std::string data = random_bytes(4 * CHUNK, 8);
    std::string id;
    {
        WorkFolders first_work_folders;  // another run of the program
        UploadSessionStore first(first_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
        const auto session = first.create(dir_.path(), request_for("video.mov", data.size()));
        id = session->id();
        for (std::uint64_t index : {0, 1, 3}) ASSERT_TRUE(send_chunk(first, session, index, data));
        // 16 bytes flipped inside chunk 1, as a damaged disk or another program would leave them.
        std::fstream partial(session->partial_path(), std::ios::in | std::ios::out | std::ios::binary);
        partial.seekp(CHUNK + 100);
        partial.write(std::string(16, '\x5a').data(), 16);
    }
    EXPECT_EQ(store_.load(dir_.path()), 1u);
    const auto session = store_.find(id);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->checked());
    EXPECT_EQ(store_.unchecked(), std::vector{session});
    EXPECT_EQ(damaged_chunks(*session), (std::vector<std::uint64_t>{1}));
    store_.drop_chunks(*session, damaged_chunks(*session));
    EXPECT_TRUE(session->checked());
    EXPECT_EQ(session->missing_chunks(), (std::vector<std::uint64_t>{1, 2}));

    // The journal says so too: a second restart asks for the same chunks.
    WorkFolders again_work_folders;  // another run of the program
    UploadSessionStore again(again_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
    EXPECT_EQ(again.load(dir_.path()), 1u);
    EXPECT_EQ(again.find(id)->missing_chunks(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(damaged_chunks(*again.find(id)).empty());
}

TEST_F(UploadStore, AJournalThatClaimsChunksItHasNoDigestsForIsRefused) {
    const std::string data = random_bytes(3 * CHUNK, 9);
    const auto session = store_.create(dir_.path(), request_for("a.bin", data.size()));
    ASSERT_TRUE(send_chunk(store_, session, 0, data));
    auto journal = nlohmann::json::parse(test::read_file(session->journal_path()));
    journal["received"] = "7";  // all three, with one digest
    test::write_file(session->journal_path(), journal.dump());
    WorkFolders again_work_folders;  // another run of the program
    UploadSessionStore again(again_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
    EXPECT_EQ(again.load(dir_.path()), 0u);

    // A journal of the earlier version has no digests at all: its chunks are sent again.
    journal["version"] = 1;
    journal.erase("digests");
    test::write_file(session->journal_path(), journal.dump());
    test::write_file(session->partial_path(), std::string(data.size(), '\0'));
    WorkFolders earlier_work_folders;  // another run of the program
    UploadSessionStore earlier(earlier_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
    EXPECT_EQ(earlier.load(dir_.path()), 1u);
    EXPECT_EQ(earlier.find(session->id())->missing_chunks(), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(UploadStore, AStopWhileAFileWasBeingFinishedEndsInThatOneFile) {
    const std::string data = random_bytes(2 * CHUNK, 10);
    const auto session = store_.create(dir_.path(), request_for("IMG_0001.MOV", data.size()));
    ASSERT_TRUE(send_chunk(store_, session, 0, data));
    ASSERT_TRUE(send_chunk(store_, session, 1, data));
    store_.mark_finishing(*session, "IMG_0001.MOV");
    const struct {
        const char* label;
        bool moved;
    } cases[] = {{"stopped before the move", false}, {"stopped after the move", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.moved) fs::rename(session->partial_path(), dir_ / "IMG_0001.MOV");
        WorkFolders again_work_folders;  // another run of the program
        UploadSessionStore again(again_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
        ASSERT_EQ(again.load(dir_.path()), 1u);
        const auto found = again.find(session->id());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->file().has_value(), c.moved);
        EXPECT_EQ(found->all_received(), true);
        if (c.moved) {
            EXPECT_EQ(found->file()->name, "IMG_0001.MOV");
            EXPECT_EQ(found->file()->original_name, "IMG_0001.MOV");
            EXPECT_EQ(found->file()->path, (dir_ / "IMG_0001.MOV").string());
            EXPECT_EQ(found->file()->size, data.size());
            // The journal has left the save folder: it holds the one file and nothing else.
            EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"IMG_0001.MOV"}));
        }
    }
}

TEST_F(UploadStore, WhatAnEarlierRunLeftUnfinishedGoesAndASquatterIsMovedAside) {
    const auto kept = store_.create(dir_.path(), request_for("kept.bin", 10));
    test::write_file(work() / ".0123456789abcdef.vyrel-save", "a raw upload cut short");
    test::write_file(work() / ".kept.bin.vyrel-jnew", "a draft");
    test::write_file(work() / ".orphan.bin.vyrel-part", "a partial file whose journal was never written");
    WorkFolders again_work_folders;  // another run of the program
    UploadSessionStore again(again_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
    EXPECT_EQ(again.load(dir_.path()), 1u);
    EXPECT_EQ(names_in(work()), (std::vector<std::string>{".kept.bin.vyrel-json", ".kept.bin.vyrel-part"}));

    // A file where the work folder goes (an upload, or another program's) is someone's: moved aside.
    again.remove(*again.find(kept->id()));
    ASSERT_FALSE(fs::exists(work()));
    test::write_file(work(), "someone's file");
    test::write_file(dir_ / ".vyrel-work_1", "taken too");
    WorkFolders third_work_folders;  // another run of the program
    UploadSessionStore third(third_work_folders, finished_.path(), FREE_SPACE_MARGIN, CHUNK);
    third.load(dir_.path());
    EXPECT_FALSE(fs::exists(work()));
    EXPECT_EQ(test::read_file(dir_ / ".vyrel-work_2"), "someone's file");
    EXPECT_NO_THROW(third.create(dir_.path(), request_for("next.bin", 10)));
}

TEST_F(UploadStore, RemovingASessionDeletesItsFiles) {
    const auto session = store_.create(dir_.path(), request_for("gone.bin", 10));
    store_.remove(*session);
    EXPECT_EQ(store_.find(session->id()), nullptr);
    EXPECT_EQ(test::entry_count(dir_.path()), 0u);
    std::error_code ec;
    ChunkWriter late(session, 0);
    EXPECT_EQ(write_now(late, "x", ec), ChunkWriter::Result::superseded);
}

TEST_F(UploadStore, AChunksJournalStillWaitingForTheDiskIsNotWrittenOnceItsSessionIsRemoved) {
    const std::string data = random_bytes(2 * CHUNK, 3);
    const auto session = store_.create(dir_.path(), request_for("gone.bin", data.size()));
    ChunkWriter writer(session, 0);
    const auto piece = std::string_view(data).substr(0, CHUNK);
    std::error_code ec;
    ASSERT_EQ(write_now(writer, piece, ec), ChunkWriter::Result::written);

    // Every disk thread is held up, so the chunk's journal waits behind them; the session is removed
    // meanwhile, as a cancel from another connection would.
    boost::asio::io_context io;
    HeldDiskThreads held(io);
    auto accepted =
        boost::asio::co_spawn(io, store_.accept_chunk(writer, digest_of(piece)), boost::asio::use_future);
    io.poll();
    store_.remove(*session);
    held.release();
    io.run();
    EXPECT_TRUE(accepted.get());
    EXPECT_TRUE(session->removed());
    // (The work folder itself may stay a moment on Windows, where the chunk's job kept the removed
    // partial file open: the program removes it later, once nothing holds it.)
    EXPECT_FALSE(fs::exists(session->journal_path()))
        << "the journal came back after the session was removed";
    EXPECT_FALSE(fs::exists(session->partial_path()));
}

TEST_F(UploadStore, TheFinishingNameIsNotOvertakenByTheLastChunksJournal) {
    const std::string data = random_bytes(CHUNK, 4);
    const auto session = store_.create(dir_.path(), request_for("son.bin", data.size()));
    ChunkWriter writer(session, 0);
    std::error_code ec;
    ASSERT_EQ(write_now(writer, data, ec), ChunkWriter::Result::written);

    boost::asio::io_context io;
    HeldDiskThreads held(io);
    auto accepted =
        boost::asio::co_spawn(io, store_.accept_chunk(writer, digest_of(data)), boost::asio::use_future);
    // What finishing does, from another request, while the chunk's journal waits for the disk.
    auto finishing = boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await store_.journals_written(*session);
            store_.mark_finishing(*session, "son.bin");
        },
        boost::asio::use_future);
    io.poll();
    held.release();
    io.run();
    EXPECT_TRUE(accepted.get());
    finishing.get();
    const auto journal = nlohmann::json::parse(test::read_file(session->journal_path()));
    EXPECT_EQ(journal.at("finishing"), "son.bin");
}

TEST_F(UploadStore, TheSweepRemovesWhatWasAbandonedForADayAndNothingElse) {
    const std::string data = random_bytes(2 * CHUNK + 10, 3);
    const auto idle = store_.create(dir_.path(), request_for("idle.bin", data.size()));
    ASSERT_TRUE(send_chunk(store_, idle, 0, data));
    test::write_file(dir_ / "photo.jpg", "a received file");
    test::write_file(work() / ".stray.vyrel-part", "left by a crash");
    // A user's files, whatever their names: never ours.
    test::write_file(dir_ / ".tatil.vyrel-part", "a user's file");
    test::write_file(dir_ / ".x.vyrel-json", "a user's file");
    test::write_file(dir_ / ".other-program.part", "not ours");
    const auto now = std::chrono::system_clock::now();

    EXPECT_EQ(store_.sweep(dir_.path(), now + std::chrono::hours(23)), 0u);
    EXPECT_EQ(store_.size(), 1u);

    // A chunk being written keeps even an old session; the stray file goes.
    {
        ChunkWriter busy(idle, 1);
        std::error_code ec;
        ASSERT_EQ(write_now(busy, "x", ec), ChunkWriter::Result::written);
        EXPECT_EQ(store_.sweep(dir_.path(), now + std::chrono::hours(25)), 1u);
        EXPECT_EQ(store_.size(), 1u);
    }
    EXPECT_EQ(store_.sweep(dir_.path(), now + std::chrono::hours(25)), 1u);
    EXPECT_EQ(store_.size(), 0u);
    EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{".other-program.part", ".tatil.vyrel-part",
                                                               ".x.vyrel-json", "photo.jpg"}));
}

TEST_F(UploadStore, ASessionThatNeverGotAChunkGoesWithinMinutes) {
    const std::string data = random_bytes(2 * CHUNK, 4);
    const auto started = store_.create(dir_.path(), request_for("started.bin", data.size()));
    ASSERT_TRUE(send_chunk(store_, started, 1, data));
    store_.create(dir_.path(), request_for("never.bin", data.size()));
    const auto now = std::chrono::system_clock::now();

    EXPECT_EQ(store_.sweep(dir_.path(), now + UPLOAD_SESSION_UNSTARTED_MAX_IDLE - std::chrono::minutes(1)),
              0u);
    EXPECT_EQ(store_.size(), 2u);
    EXPECT_EQ(store_.sweep(dir_.path(), now + UPLOAD_SESSION_UNSTARTED_MAX_IDLE + std::chrono::minutes(1)),
              1u);
    EXPECT_EQ(store_.size(), 1u);
    EXPECT_EQ(store_.find(started->id()), started);
    EXPECT_EQ(names_in(work()),
              (std::vector<std::string>{".started.bin.vyrel-json", ".started.bin.vyrel-part"}));
}

TEST_F(UploadStore, ASessionThatCannotFitIsRefusedAndLeavesNothing) {
    const auto space = fs::space(dir_.path());
    try {
        store_.create(dir_.path(), request_for("huge.mov", space.available + (std::uint64_t{1} << 30)));
        FAIL() << "no error";
    } catch (const UploadSessionError& e) {
        EXPECT_TRUE(e.kind() == UploadSessionError::Kind::no_space ||
                    (space.available + (std::uint64_t{1} << 30) > MAX_SESSION_UPLOAD_SIZE &&
                     e.kind() == UploadSessionError::Kind::invalid));
    }
    EXPECT_THROW(store_.create(dir_.path(), request_for("big", MAX_SESSION_UPLOAD_SIZE + 1)),
                 UploadSessionError);
    // What would fit, but leave less than the margin free, is refused too.
    if (space.available > FREE_SPACE_MARGIN) {
        try {
            store_.create(dir_.path(), request_for("edge.mov", space.available - FREE_SPACE_MARGIN / 2));
            FAIL() << "no error";
        } catch (const UploadSessionError& e) {
            EXPECT_EQ(e.kind(), UploadSessionError::Kind::no_space);
            EXPECT_NE(std::string(e.what()).find("must stay free"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(test::entry_count(dir_.path()), 0u);
    EXPECT_EQ(store_.size(), 0u);
}
