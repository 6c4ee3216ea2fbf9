#include "core/unique_names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace std::string_literals;

namespace vyrel {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

class UniqueNamesOnDisk : public ::testing::Test {
  protected:
    void touch(const fs::path& path) { test::write_file(path, ""); }
    void touch(const char* name) { touch(dir_ / fs::path(std::u8string(name, name + std::strlen(name)))); }
    // next_free, then the file created there, as a save does.
    fs::path take(std::string_view name) {
        const fs::path path = names_.next_free(dir_.path(), name);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
        touch(path);
        return path;
    }
    test::TempDir dir_{"vyrel-unique-names-test"};
    UniqueNames names_;
};

TEST_F(UniqueNamesOnDisk, FreeNameIsReturnedUnchanged) {
    EXPECT_EQ(names_.next_free(dir_.path(), "IMG_0001.HEIC"), dir_ / "IMG_0001.HEIC");
}

TEST_F(UniqueNamesOnDisk, TakenNamesAreNumbered) {
    touch("IMG_0001.HEIC");
    EXPECT_EQ(names_.next_free(dir_.path(), "IMG_0001.HEIC"), dir_ / "IMG_0001_1.HEIC");
    touch("IMG_0001_1.HEIC");
    EXPECT_EQ(names_.next_free(dir_.path(), "IMG_0001.HEIC"), dir_ / "IMG_0001_2.HEIC");
}

TEST_F(UniqueNamesOnDisk, FoldersAndDanglingLinksCountAsTaken) {
    fs::create_directory(dir_ / "photos");
    EXPECT_EQ(names_.next_free(dir_.path(), "photos"), dir_ / "photos_1");
    std::error_code ec;
    fs::create_symlink(dir_ / "nowhere", dir_ / "link.txt", ec);
    // Windows makes links only with a privilege (and Wine not at all).
    if (ec) GTEST_SKIP() << "this system cannot make symbolic links here: " << ec.message();
    EXPECT_EQ(names_.next_free(dir_.path(), "link.txt"), dir_ / "link_1.txt");
}

TEST_F(UniqueNamesOnDisk, MissingFolderGivesThePlainName) {
    EXPECT_EQ(names_.next_free(dir_ / "missing", "a.txt"), dir_ / "missing" / "a.txt");
}

TEST_F(UniqueNamesOnDisk, NonAsciiAndLongestNamesCanBeCreated) {
    UniqueNames posix(NameRules::posix);
    for (const std::string& raw : {"Fotoğraf 😀.HEIC"s, repeat("\u00E9", 300) + ".HEIC"}) {
        const std::string name = sanitize_filename(raw, NameRules::posix);
        for (int i = 0; i < 3; ++i) {
            const fs::path path = posix.next_free(dir_.path(), name);
            std::ofstream out(path);
            ASSERT_TRUE(out.good()) << path;
        }
    }
    EXPECT_EQ(test::entry_count(dir_.path()), 6u);
    EXPECT_TRUE(fs::exists(dir_ / fs::path(u8"Fotoğraf 😀_2.HEIC")));
}

// Every name from the plain one up to _{last}, each exactly once, and nothing else.
void expect_unbroken_run(const fs::path& folder, int last) {
    std::set<std::string> want{"IMG_0001.JPG"};
    for (int n = 1; n <= last; ++n) want.insert("IMG_0001_" + std::to_string(n) + ".JPG");
    std::set<std::string> got;
    for (const auto& entry : fs::directory_iterator(folder)) got.insert(entry.path().filename().string());
    EXPECT_EQ(got, want);
}

TEST_F(UniqueNamesOnDisk, BurstOfEqualNamesHasNoGapsNorRepeatsWithOtherWritersBetween) {
    std::set<fs::path> handed_out;
    for (int i = 0; i < 300; ++i) {
        // Another program writes names of the same series while the burst goes on: one just ahead of
        // the next number, one a little further on.
        if (i == 40) touch("IMG_0001_40.JPG");
        if (i == 100) touch("IMG_0001_150.JPG");
        EXPECT_TRUE(handed_out.insert(take("IMG_0001.JPG")).second);
    }
    EXPECT_EQ(handed_out.size(), 300u);
    expect_unbroken_run(dir_.path(), 301);
}

TEST_F(UniqueNamesOnDisk, NamesRemovedByOthersAreUsedAgain) {
    for (int i = 0; i < 6; ++i) take("IMG_0001.JPG");  // IMG_0001.JPG, _1 … _5
    fs::remove(dir_ / "IMG_0001.JPG");
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001.JPG");
    fs::remove(dir_ / "IMG_0001_5.JPG");
    fs::remove(dir_ / "IMG_0001_2.JPG");
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001_2.JPG");
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001_5.JPG");
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001_6.JPG");
    expect_unbroken_run(dir_.path(), 6);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove(entry.path());
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001.JPG");
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001_1.JPG");
}

TEST_F(UniqueNamesOnDisk, FoldersAndNamesAreCountedApartAndTheOldestIsForgotten) {
    UniqueNames small(NATIVE_NAME_RULES, 2);
    fs::create_directory(dir_ / "other");
    for (const fs::path& folder : {dir_.path(), dir_ / "other"}) {
        for (const std::string name : {"a.txt", "b.txt", "c.txt"}) {
            for (int i = 0; i < 3; ++i) touch(small.next_free(folder, name));
        }
    }
    for (const fs::path& folder : {dir_.path(), dir_ / "other"}) {
        for (const std::string name : {"a", "b", "c"}) {
            for (const std::string n : {"", "_1", "_2"})
                EXPECT_TRUE(fs::exists(folder / (name + n + ".txt")));
            // Forgotten or not, the next answer is the next free name.
            EXPECT_EQ(small.next_free(folder, name + ".txt"), folder / (name + "_3.txt"));
        }
    }
}

}  // namespace
}  // namespace vyrel
