#include "core/file_receiver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <clocale>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "base/config.hpp"
#include "base/system_texts.hpp"
#include "core/file_labels.hpp"
#include "core/naming.hpp"
#include "core/notifier.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace vyrel;

namespace {

// Hands out its bytes in pieces no larger than `piece`, like a network connection would.
class MemorySource final : public UploadSource {
  public:
    MemorySource(std::string data, std::string filename = {}, std::string content_type = {},
                 std::size_t piece = 1 << 20)
        : data_(std::move(data)),
          filename_(std::move(filename)),
          content_type_(std::move(content_type)),
          piece_(piece) {}
    std::string_view filename() const override { return filename_; }
    std::string_view content_type() const override { return content_type_; }
    boost::asio::awaitable<std::size_t> read(std::span<char> into) override {
        const std::size_t n = std::min({into.size(), piece_, data_.size() - offset_});
        std::copy_n(data_.data() + offset_, n, into.data());
        offset_ += n;
        co_return n;
    }

  private:
    std::string data_, filename_, content_type_;
    std::size_t piece_;
    std::size_t offset_ = 0;
};

class Receiver : public testing::Test {
  protected:
    Receiver() {
        fs::create_directories(dir_ / "app");
        // Quiet: these tests are about files and records, the desktop peers are tested elsewhere.
        test::write_file(dir_ / "app" / "vyrel_settings.json",
                         R"({"save_dir": )" + nlohmann::json((dir_ / "save").string()).dump() +
                             R"(, "play_sound": false, "notifications_enabled": false})");
        config_ =
            std::make_unique<Config>(ConfigEnvironment{dir_ / "app", dir_ / "home", std::string("PC"), "pc"});
        notifier_ = std::make_unique<Notifier>(*config_);
        received_ = std::make_unique<ReceivedLog>(*config_);
        receiver_ = std::make_unique<FileReceiver>(*config_, *received_, *notifier_);
    }

    FileInfo save(UploadSource& source, std::optional<std::string> custom_name = {}) {
        boost::asio::io_context io;
        auto result = boost::asio::co_spawn(io, receiver_->save_upload_file(source, std::move(custom_name)),
                                            boost::asio::use_future);
        io.run();
        return result.get();
    }
    FileInfo save(std::string data, std::string filename = {}, std::string content_type = {},
                  std::optional<std::string> custom_name = {}) {
        MemorySource source(std::move(data), std::move(filename), std::move(content_type));
        return save(source, std::move(custom_name));
    }
    FileInfo adopt(const fs::path& partial, const std::string& raw_name, const std::string& content_type,
                   std::uint64_t bytes, double seconds) {
        boost::asio::io_context io;
        auto result = boost::asio::co_spawn(
            io, receiver_->adopt_completed_file(partial, save_dir(), raw_name, content_type, bytes, seconds),
            boost::asio::use_future);
        io.run();
        return result.get();
    }
    fs::path save_dir() const { return dir_ / "save"; }

    test::TempDir dir_{"vyrel-receiver-test"};
    std::unique_ptr<Config> config_;
    std::unique_ptr<Notifier> notifier_;
    std::unique_ptr<ReceivedLog> received_;
    std::unique_ptr<FileReceiver> receiver_;
};

}  // namespace

TEST(ReceiverRecord, JsonHasTheTenKeysInOrder) {
    FileInfo info{"a.jpg",    "a.jpg", "/x/a.jpg", 5,          "5 B",
                  "0.0 MB/s", "photo", ".jpg",     "07:05:09", "05.03.2026"};
    const auto json = to_json(info);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "original_name", "path", "size", "formatted_size",
                                              "speed", "category", "extension", "timestamp", "date"}));
    EXPECT_EQ(json["size"], 5);
}

TEST(ReceiverRecord, SpeedHasOneDecimalAndAtLeastAMillisecond) {
    const struct {
        std::uint64_t bytes;
        double seconds;
        const char* expected;
    } cases[] = {
        {1024, 0.00001, "1.0 MB/s"},  // 1024 / 1048576 / 0.001 = 0.977
        {10 * 1048576ull, 0.5, "20.0 MB/s"},
        {0, 0.0, "0.0 MB/s"},
        {3 * 1048576ull, 2.0, "1.5 MB/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_speed(c.bytes, c.seconds), c.expected) << c.bytes;
}

// The desktop toolkit sets the C locale from the environment; a record is written the same under all.
TEST(ReceiverRecord, NumbersIgnoreACommaDecimalLocale) {
#ifdef _WIN32
    // Windows names its locales its own way; a C runtime without them has nothing to get wrong.
    const auto names = {"tr-TR", "de-DE"};
    if (std::setlocale(LC_ALL, "tr-TR") == nullptr) GTEST_SKIP() << "this C runtime has no tr-TR locale";
#else
    const auto names = {"tr_TR.UTF-8", "de_DE.UTF-8"};
#endif
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << "the test set-up installs this locale";
        EXPECT_EQ(format_speed(3 * 1048576ull, 2.0), "1.5 MB/s");
        EXPECT_EQ(format_size(1536), "1.5 KB");
        EXPECT_EQ(format_size(1207959552), "1.12 GB");
        std::setlocale(LC_ALL, "C");
    }
}

TEST(ReceiverRecord, ToastLabelsByCategory) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo", "📸 Fotoğraf"}, {"video", "🎬 Video"}, {"document", "📄 Belge"}, {"audio", "🎵 Ses"},
        {"archive", "📦 Arşiv"},      {"other", "📁 Dosya"}, {"", "📁 Dosya"},
    };
    for (const auto& [category, label] : cases) EXPECT_EQ(category_label(category), label) << category;
}

TEST_F(Receiver, EmptySourceMakesAnEmptyFileAndAFullRecord) {
    const auto info = save("", "empty.bin");
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.formatted_size, "0 B");
    EXPECT_EQ(info.speed, "0.0 MB/s");
    EXPECT_EQ(info.path, (save_dir() / "empty.bin").string());
    EXPECT_TRUE(fs::is_regular_file(save_dir() / "empty.bin"));
    EXPECT_EQ(fs::file_size(save_dir() / "empty.bin"), 0u);
    EXPECT_TRUE(std::regex_match(info.timestamp, std::regex(R"(\d\d:\d\d:\d\d)"))) << info.timestamp;
    EXPECT_TRUE(std::regex_match(info.date, std::regex(R"(\d\d\.\d\d\.\d{4})"))) << info.date;
    ASSERT_EQ(received_->recent_files().size(), 1u);
    EXPECT_EQ(received_->recent_files().front(), info);
}

TEST_F(Receiver, RawNameCleaningAndExtensionGuess) {
    const struct {
        const char* source_name;
        const char* content_type;
        std::optional<std::string> custom;
        const char* name;
        const char* original;
    } cases[] = {
        {"", "", std::nullopt, "dosya", "dosya"},
        {"", "image/png", std::nullopt, "dosya.png", "dosya"},
        {"ignored.txt", "", std::string("a/b.jpg"), "b.jpg", "a/b.jpg"},
        {"clip", "video/quicktime", std::nullopt, "clip.mov", "clip"},
        {"", "", std::string(""), "dosya_1", "dosya"},
    };
    for (const auto& c : cases) {
        const auto info = save("x", c.source_name, c.content_type, c.custom);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.original_name, c.original);
    }
}

TEST_F(Receiver, SameNameTwiceIsNumberedAndNothingIsOverwritten) {
    const auto first = save("first", "IMG_0001.HEIC");
    const auto second = save("second", "IMG_0001.HEIC");
    EXPECT_EQ(first.name, "IMG_0001.HEIC");
    EXPECT_EQ(second.name, "IMG_0001_1.HEIC");
    for (const auto& info : {first, second}) {
        EXPECT_EQ(info.original_name, "IMG_0001.HEIC");
        EXPECT_EQ(info.extension, ".heic");
        EXPECT_EQ(info.category, "photo");
    }
    EXPECT_EQ(test::read_file(save_dir() / "IMG_0001.HEIC"), "first");
    EXPECT_EQ(test::read_file(save_dir() / "IMG_0001_1.HEIC"), "second");
}

TEST_F(Receiver, SameNameBurstIsNumberedWithoutGapsPastNamesOthersTook) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        // Another program takes the number the next save would get.
        if (i == 50) test::write_file(save_dir() / "IMG_0001_50.JPG", "theirs");
        names.push_back(save(std::to_string(i), "IMG_0001.JPG").name);
    }
    std::vector<std::string> want{"IMG_0001.JPG"};
    for (int n = 1; n <= 200; ++n) {
        if (n != 50) want.push_back("IMG_0001_" + std::to_string(n) + ".JPG");
    }
    EXPECT_EQ(names, want);
    EXPECT_EQ(test::entry_count(save_dir()), 201u);
    EXPECT_EQ(test::read_file(save_dir() / "IMG_0001_50.JPG"), "theirs");
    EXPECT_EQ(test::read_file(save_dir() / "IMG_0001_51.JPG"), "50");
}

TEST_F(Receiver, BytesArriveUnchangedWhateverThePieces) {
    std::string data(3 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(7);
    for (auto& byte : data) byte = static_cast<char>(random());
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{4093}, std::size_t{3} << 20}) {
        MemorySource source(data, "blob.bin", "", piece);
        const auto info = save(source);
        EXPECT_EQ(info.size, data.size());
        EXPECT_EQ(test::read_file(info.path), data) << piece;
    }
}

TEST_F(Receiver, RecentListKeepsTheNewestHundred) {
    for (int i = 0; i < 101; ++i) save("x", "f" + std::to_string(i) + ".txt");
    const auto& recent = received_->recent_files();
    ASSERT_EQ(recent.size(), RECENT_FILES_LIMIT);
    EXPECT_EQ(recent.front().name, "f100.txt");
    EXPECT_EQ(recent.back().name, "f1.txt");
}

TEST_F(Receiver, ListenersRunInOrderAndAFailingOneIsLoggedAndSkipped) {
    std::vector<std::string> calls;
    received_->add_listener([&](const FileInfo& info) { calls.push_back("first:" + info.name); });
    received_->add_listener([&](const FileInfo&) { throw std::runtime_error("window gone"); });
    const auto removed = received_->add_listener([&](const FileInfo&) { calls.push_back("removed"); });
    received_->add_listener([&](const FileInfo& info) { calls.push_back("last:" + info.name); });
    received_->remove_listener(removed);
    testing::internal::CaptureStdout();
    const auto info = save("x", "a.txt");
    const auto output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, (std::vector<std::string>{"first:a.txt", "last:a.txt"}));
    EXPECT_EQ(output, "[FileReceiver] Listener error: window gone\n");
    EXPECT_EQ(info.name, "a.txt");
}

TEST_F(Receiver, FailedSaveNamesTheFileAndLeavesTheStateAlone) {
    fs::remove_all(save_dir());
    std::ofstream(save_dir()) << "a file where the folder should be";
    int called = 0;
    received_->add_listener([&](const FileInfo&) { ++called; });
    testing::internal::CaptureStdout();
    try {
        save("data", "photo.jpg");
        ADD_FAILURE() << "the save should have failed";
    } catch (const SaveError& error) {
        EXPECT_EQ(error.file_name(), "photo.jpg");
        EXPECT_NE(std::string(error.what()).find("save folder"), std::string::npos) << error.what();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(received_->recent_files().empty());
    EXPECT_EQ(called, 0);
}

TEST_F(Receiver, ScanListsRegularFilesNewestFirst) {
    fs::create_directories(save_dir());
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 3; ++i) {
        const auto file = save_dir() / ("f" + std::to_string(i) + ".jpg");
        std::ofstream(file) << std::string(static_cast<std::size_t>(i) + 1, 'x');
        fs::last_write_time(file, now - std::chrono::hours(3 - i));
    }
    const auto files = received_->get_existing_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "f2.jpg");
    EXPECT_EQ(files[2].name, "f0.jpg");
    EXPECT_EQ(files[0].size, 3u);
    EXPECT_EQ(files[0].speed, "-");
    EXPECT_EQ(files[0].original_name, "f2.jpg");
    EXPECT_EQ(files[0].category, "photo");
    EXPECT_TRUE(received_->recent_files().empty());
}

TEST_F(Receiver, ScanLooksAtTheFiftyNewestEntriesOnly) {
    fs::create_directories(save_dir());
    const auto now = fs::file_time_type::clock::now();
    const auto old_file = save_dir() / "old.txt";
    std::ofstream(old_file) << "old";
    fs::last_write_time(old_file, now - std::chrono::hours(100));
    for (int i = 0; i < 50; ++i) {
        const auto folder = save_dir() / ("dir" + std::to_string(i));
        fs::create_directory(folder);
        std::error_code ec;
        fs::last_write_time(folder, now - std::chrono::minutes(i), ec);
        // MinGW's C++ library cannot set a folder's time on Windows.
        if (ec) GTEST_SKIP() << "cannot set a folder's time here: " << ec.message();
    }
    EXPECT_TRUE(received_->get_existing_files().empty());
}

TEST_F(Receiver, ScanErrorIsLoggedAndGivesWhatWasBuilt) {
    fs::create_directories(save_dir());
    std::ofstream(save_dir() / "fine.txt") << "ok";
    std::error_code ec;
    fs::create_symlink(save_dir() / "missing-target", save_dir() / "broken-link", ec);
    // Windows makes links only with a privilege (and Wine not at all).
    if (ec) GTEST_SKIP() << "this system cannot make symbolic links here: " << ec.message();
    testing::internal::CaptureStdout();
    const auto files = received_->get_existing_files();
    const auto output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(files.empty());
    EXPECT_EQ(output.rfind("[FileReceiver] Scan error: ", 0), 0u) << output;
}

TEST_F(Receiver, AdoptedFileIsNamedRecordedAndAnnouncedLikeASave) {
    std::vector<FileInfo> heard;
    received_->add_listener([&heard](const FileInfo& info) { heard.push_back(info); });
    fs::create_directories(save_dir());
    const auto first = save("already here", "clip.mov");

    const struct {
        const char* raw;
        const char* type;
        const char* name;
        const char* original;
    } cases[] = {
        {"clip.mov", "video/quicktime", "clip_1.mov", "clip.mov"},  // numbered past the saved one
        {"video", "video/quicktime", "video.mov", "video"},         // the extension guess
        {"", "", "dosya", "dosya"},                                 // no name at all
        {"a/b.jpg", "", "b.jpg", "a/b.jpg"},                        // a path is cleaned
    };
    for (const auto& c : cases) {
        const fs::path partial = save_dir() / ".partial.vyrel-part";
        test::write_file(partial, std::string(c.raw) + " bytes");
        const auto info = adopt(partial, c.raw, c.type, 1048576, 0.5);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.original_name, c.original);
        EXPECT_EQ(info.path, (save_dir() / c.name).string());
        EXPECT_EQ(info.size, 1048576u);
        EXPECT_EQ(info.speed, "2.0 MB/s");
        EXPECT_FALSE(fs::exists(partial)) << "a rename, not a copy";
        EXPECT_EQ(test::read_file(save_dir() / c.name), std::string(c.raw) + " bytes");
        EXPECT_EQ(received_->recent_files().front(), info);
        EXPECT_EQ(heard.back(), info);
    }
    EXPECT_EQ(heard.size(), 5u);
    EXPECT_EQ(test::read_file(save_dir() / "clip.mov"), "already here");
    EXPECT_EQ(first.name, "clip.mov");
}

TEST_F(Receiver, AdoptingAMissingPartialFileFailsAndLeavesNothing) {
    fs::create_directories(save_dir());
    EXPECT_THROW(adopt(save_dir() / ".gone.vyrel-part", "gone.bin", "", 0, 1.0), SaveError);
    EXPECT_EQ(test::entry_count(save_dir()), 0u);
    EXPECT_TRUE(received_->recent_files().empty());
}

TEST_F(Receiver, ScanListsEveryFileWhateverItsNameButNotTheUploadWorkFolder) {
    fs::create_directories(save_dir() / ".vyrel-work");
    test::write_file(save_dir() / ".vyrel-work" / ".arriving.mov.vyrel-part", "x");
    for (const char* name :
         {".a.mov.vyrel-part", ".a.mov.vyrel-json", ".a.mov.vyrel-jnew", "kept.jpg", ".hidden"}) {
        test::write_file(save_dir() / name, "x");
    }
    std::vector<std::string> names;
    for (const auto& info : received_->get_existing_files()) names.push_back(info.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".a.mov.vyrel-jnew", ".a.mov.vyrel-json", ".a.mov.vyrel-part",
                                               ".hidden", "kept.jpg"}));
}

namespace {

// Hands out one piece, then waits at `gate` until the test opens it: a save caught halfway.
class GatedSource final : public UploadSource {
  public:
    explicit GatedSource(boost::asio::steady_timer& gate) : gate_(gate) {}
    std::string_view filename() const override { return "halfway.mov"; }
    std::string_view content_type() const override { return {}; }
    boost::asio::awaitable<std::size_t> read(std::span<char> into) override {
        if (step_ == 0) {
            ++step_;
            into[0] = 'x';
            co_return 1;
        }
        if (step_ == 1) {
            ++step_;
            waiting = true;
            co_await gate_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        co_return 0;
    }
    bool waiting = false;

  private:
    boost::asio::steady_timer& gate_;
    int step_ = 0;
};

}  // namespace

TEST_F(Receiver, ListAndListenLeavesASaveInProgressToTheListener) {
    fs::create_directories(save_dir());
    std::ofstream(save_dir() / "before.txt") << "finished before";
    boost::asio::io_context io;
    boost::asio::steady_timer gate(io, boost::asio::steady_timer::time_point::max());
    GatedSource source(gate);
    auto saved = boost::asio::co_spawn(io, receiver_->save_upload_file(source), boost::asio::use_future);
    while (!source.waiting) io.run_one();
    EXPECT_FALSE(fs::exists(save_dir() / "halfway.mov")) << "nothing is under its name until it is whole";

    std::vector<std::string> heard;
    const auto listed = received_->list_and_listen([&](const FileInfo& info) { heard.push_back(info.name); });
    std::vector<std::string> names;
    for (const auto& info : listed.files) names.push_back(info.name);
    EXPECT_EQ(names, std::vector<std::string>{"before.txt"}) << "the save still being written is left out";
    EXPECT_EQ(received_->get_existing_files().size(), 1u) << "the work file is not one of the folder's files";

    gate.cancel();
    io.run();
    EXPECT_EQ(saved.get().name, "halfway.mov");
    EXPECT_EQ(heard, std::vector<std::string>{"halfway.mov"}) << "and reported once it is done";
    received_->remove_listener(listed.listener);
}

TEST_F(Receiver, ListAndListenShowsEverySaveExactlyOnceWhateverTheTiming) {
    // Saves on a server thread while the list is taken at a different point of each round; every
    // file must be in the list or heard, never both, never neither.
    constexpr int SAVES = 40;  // under the scan's 50 entries
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(save_dir());
        fs::create_directories(save_dir());
        std::atomic<int> done{0};
        std::thread server([&] {
            for (int i = 0; i < SAVES; ++i) {
                save(std::string(static_cast<std::size_t>(1000 * (i % 7) + 1), 'd'),
                     "r" + std::to_string(round) + "-" + std::to_string(i) + ".bin");
                done.fetch_add(1);
            }
        });
        while (done.load() < round * SAVES / 8) std::this_thread::yield();
        std::mutex heard_mutex;
        std::multiset<std::string> seen;
        const auto listed = received_->list_and_listen([&](const FileInfo& info) {
            std::lock_guard lock(heard_mutex);
            seen.insert(info.name);
        });
        server.join();
        received_->remove_listener(listed.listener);
        for (const auto& info : listed.files) seen.insert(info.name);
        std::multiset<std::string> expected;
        for (int i = 0; i < SAVES; ++i)
            expected.insert("r" + std::to_string(round) + "-" + std::to_string(i) + ".bin");
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(Receiver, ListAndListenWithAFolderThatCannotBeMadeListsNothingAndStillListens) {
    fs::remove_all(save_dir());
    std::ofstream(save_dir()) << "a file where the folder should be";
    testing::internal::CaptureStdout();
    int heard = 0;
    const auto listed = received_->list_and_listen([&](const FileInfo&) { ++heard; });
    const auto output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(listed.files.empty());
    EXPECT_EQ(output.rfind("[Config] Could not create save folder ", 0), 0u) << output;
    EXPECT_THROW(received_->get_existing_files(), std::system_error) << "a plain scan reports it";
    fs::remove(save_dir());
    save("x", "later.txt");
    EXPECT_EQ(heard, 1);
}
