#include "core/work_area.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>

#include "test_support.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WorkFoldersTest : public testing::Test {
  protected:
    WorkFolders::Hold hold(WorkFolders& folders) {
        std::error_code ec;
        WorkFolders::Hold held = folders.hold(dir_.path(), ec);
        EXPECT_TRUE(held) << ec.message();
        return held;
    }
    bool work_folder_exists() const { return fs::is_directory(upload_work_folder(dir_.path())); }

    test::TempDir dir_{"vyrel-work-area-test"};
};

TEST_F(WorkFoldersTest, AFolderHeldByOneSaveOutlivesTheEndOfAnother) {
    WorkFolders folders;
    WorkFolders::Hold form = hold(folders);
    WorkFolders::Hold raw = hold(folders);
    EXPECT_EQ(form.path(), upload_work_folder(dir_.path()));
    raw.release();
    EXPECT_TRUE(work_folder_exists()) << "removed under the form still using it";
    form.release();
    EXPECT_FALSE(work_folder_exists()) << "no loop to wait on: it goes at once";
}

TEST_F(WorkFoldersTest, OnTheLoopAnUnusedFolderWaitsBeforeItGoes) {
    boost::asio::io_context loop;
    WorkFolders folders(10ms);
    folders.start(loop.get_executor());

    hold(folders).release();
    EXPECT_TRUE(work_folder_exists());
    // Held again before the wait is over: the wait finds it in use and leaves it.
    WorkFolders::Hold again = hold(folders);
    loop.run();
    loop.restart();
    EXPECT_TRUE(work_folder_exists());
    again.release();
    loop.run();
    EXPECT_FALSE(work_folder_exists());
}

TEST_F(WorkFoldersTest, AFolderWithFilesInItIsNeverRemoved) {
    WorkFolders folders;
    {
        WorkFolders::Hold held = hold(folders);
        test::write_file(held.path() / ".crashed.mov.vyrel-part", "x");
    }
    EXPECT_TRUE(work_folder_exists());
    folders.remove_if_unused(dir_.path());
    EXPECT_TRUE(work_folder_exists());
}

TEST_F(WorkFoldersTest, StoppingTheLoopRemovesWhatWaitsAndLeavesWhatIsHeld) {
    fs::path other_save_folder = dir_.path() / "other";
    fs::create_directories(other_save_folder);
    boost::asio::io_context loop;
    WorkFolders folders(1h);
    folders.start(loop.get_executor());
    hold(folders).release();
    std::error_code ec;
    WorkFolders::Hold held = folders.hold(other_save_folder, ec);
    ASSERT_TRUE(held) << ec.message();

    folders.stop();
    EXPECT_FALSE(work_folder_exists());
    EXPECT_TRUE(fs::is_directory(held.path()));
    held.release();
    EXPECT_FALSE(fs::exists(upload_work_folder(other_save_folder))) << "after the loop: at once";
}

TEST_F(WorkFoldersTest, AFolderSomeoneRemovedIsMadeAgainByTheNextHold) {
    WorkFolders folders;
    WorkFolders::Hold first = hold(folders);
    fs::remove(first.path());
    WorkFolders::Hold second = hold(folders);
    EXPECT_TRUE(work_folder_exists());
}

}  // namespace
}  // namespace vyrel
