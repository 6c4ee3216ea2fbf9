#include "core/unique_names.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "text/utf8_path.hpp"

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

// ---- the first free name ---------------------------------------------------------------------------

// One thing that happens in a folder: a save that must get a name, a name chosen but never created
// (the save failed), or another program adding or removing an entry.
struct Step {
    enum class Kind { save, chosen_only, file_added, folder_added, link_added, removed };
    Kind kind;
    std::string name;
    std::string want;  // for save and chosen_only
};
Step save(std::string name, std::string want) { return {Step::Kind::save, std::move(name), std::move(want)}; }
Step chosen_only(std::string name, std::string want) {
    return {Step::Kind::chosen_only, std::move(name), std::move(want)};
}
Step added(std::string name) { return {Step::Kind::file_added, std::move(name), {}}; }
Step folder_added(std::string name) { return {Step::Kind::folder_added, std::move(name), {}}; }
Step dangling_link_added(std::string name) { return {Step::Kind::link_added, std::move(name), {}}; }
Step removed(std::string name) { return {Step::Kind::removed, std::move(name), {}}; }

// The steps of one folder; false when this system cannot make what a step asks for.
bool play(const fs::path& folder, const std::vector<Step>& steps) {
    UniqueNames names;
    for (const Step& step : steps) {
        const fs::path path = folder / path_from_utf8(step.name);
        std::error_code ec;
        switch (step.kind) {
            case Step::Kind::save:
            case Step::Kind::chosen_only: {
                const fs::path got = names.next_free(folder, step.name);
                EXPECT_EQ(utf8_from_path(got.filename()), step.want) << "saving " << step.name;
                if (step.kind == Step::Kind::save) test::write_file(got, "");
                break;
            }
            case Step::Kind::file_added:
                test::write_file(path, "");
                break;
            case Step::Kind::folder_added:
                fs::create_directory(path);
                break;
            case Step::Kind::link_added:
                fs::create_symlink(folder / "nowhere", path, ec);
                if (ec) return false;  // Windows makes links only with a privilege (and Wine not at all)
                break;
            case Step::Kind::removed:
                fs::remove(path);
                break;
        }
    }
    return true;
}

TEST(UniqueNamesRule, TheFirstFreeNameWhateverOthersDoInTheFolder) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases{
        {"a gap a removal left is taken before the next number",
         {save("G.txt", "G.txt"), save("G.txt", "G_1.txt"), save("G.txt", "G_2.txt"), removed("G_1.txt"),
          save("G.txt", "G_1.txt"), save("G.txt", "G_3.txt")}},
        {"the lowest of several gaps first",
         {save("G.txt", "G.txt"), save("G.txt", "G_1.txt"), save("G.txt", "G_2.txt"),
          save("G.txt", "G_3.txt"), save("G.txt", "G_4.txt"), removed("G_4.txt"), removed("G_1.txt"),
          removed("G_2.txt"), save("G.txt", "G_1.txt"), save("G.txt", "G_2.txt"), save("G.txt", "G_4.txt"),
          save("G.txt", "G_5.txt")}},
        {"the plain name removed is used again",
         {save("G.txt", "G.txt"), save("G.txt", "G_1.txt"), removed("G.txt"), save("G.txt", "G.txt"),
          save("G.txt", "G_2.txt")}},
        {"a removal of some other file changes no answer",
         {added("notes.txt"), save("G.txt", "G.txt"), save("G.txt", "G_1.txt"), removed("notes.txt"),
          save("G.txt", "G_2.txt")}},
        {"names another program adds are stepped over",
         {save("G.txt", "G.txt"), save("G.txt", "G_1.txt"), added("G_2.txt"), added("G_4.txt"),
          save("G.txt", "G_3.txt"), save("G.txt", "G_5.txt")}},
        {"a gap another program fills again is stepped over",
         {save("G.txt", "G.txt"), save("G.txt", "G_1.txt"), save("G.txt", "G_2.txt"), removed("G_1.txt"),
          added("G_1.txt"), save("G.txt", "G_3.txt")}},
        {"a name chosen for a save that failed is chosen again",
         {save("G.txt", "G.txt"), chosen_only("G.txt", "G_1.txt"), save("G.txt", "G_1.txt"),
          save("G.txt", "G_2.txt")}},
        {"folders count as taken, and a removed folder frees its number",
         {save("G.txt", "G.txt"), folder_added("G_1.txt"), save("G.txt", "G_2.txt"), removed("G_1.txt"),
          save("G.txt", "G_1.txt")}},
        {"a dangling link counts as taken",
         {save("G.txt", "G.txt"), dangling_link_added("G_1.txt"), save("G.txt", "G_2.txt"),
          removed("G_1.txt"), save("G.txt", "G_1.txt")}},
        {"everything removed: the series starts over",
         {save("G.txt", "G.txt"), save("G.txt", "G_1.txt"), removed("G_1.txt"), removed("G.txt"),
          save("G.txt", "G.txt"), save("G.txt", "G_1.txt")}},
        // The work folder of resumable uploads is never handed out, whatever the case, and whether or
        // not it is there.
        {"the work folder's name, missing",
         {save(".vyrel-work", ".vyrel-work_1"), save(".vyrel-work", ".vyrel-work_2")}},
        {"the work folder's name, there",
         {folder_added(".vyrel-work"), save(".vyrel-work", ".vyrel-work_1")}},
        {"the work folder's name in capitals", {save(".VYREL-WORK", ".VYREL-WORK_1")}},
        {"the work folder's name in mixed case", {save(".Vyrel-Work", ".Vyrel-Work_1")}},
        {"the work folder's name with the Kelvin sign for its k",
         {save(".vyrel-wor\u212A", ".vyrel-wor\u212A_1")}},
        {"names that only look like the work folder's are free",
         {save(".vyrel-work.txt", ".vyrel-work.txt"), save("vyrel-work", "vyrel-work"),
          save(".vyrel-work_1", ".vyrel-work_1"), save(".vyrel-workk", ".vyrel-workk")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir("vyrel-first-free-test");
        if (!play(dir.path(), c.steps)) std::cout << "[  SKIPPED ] " << c.what << ": no links here\n";
    }
}

TEST_F(UniqueNamesOnDisk, RemovalsByAnotherProcessAreSeenByTheNextSave) {
    for (int i = 0; i < 4; ++i) take("IMG_0001.JPG");  // IMG_0001.JPG, _1 … _3
    EXPECT_EQ(test::run_helper("RemovesFile", {utf8_from_path(dir_ / "IMG_0001_1.JPG")}), 0);
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001_1.JPG");
    test::TempDir elsewhere("vyrel-unique-names-elsewhere");
    EXPECT_EQ(test::run_helper("MovesFile", {utf8_from_path(dir_ / "IMG_0001_2.JPG"),
                                             utf8_from_path(elsewhere / "IMG_0001_2.JPG")}),
              0);
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001_2.JPG");
    EXPECT_EQ(take("IMG_0001.JPG"), dir_ / "IMG_0001_4.JPG");
}

// Makes the folder again where one was removed; on Windows the name may stay taken for a moment, until
// the last handle on the old folder is closed.
void make_again(const fs::path& folder) {
    std::error_code ec;
    EXPECT_TRUE(test::wait_until([&] {
        return fs::create_directories(folder, ec) || fs::is_directory(folder);
    })) << ec.message();
}

TEST(UniqueNamesRule, ANewFolderAtTheSavePathStartsAfresh) {
    struct Case {
        const char* what;
        void (*replace)(const fs::path& parent, const fs::path& folder);
    };
    const Case cases[] = {
        {"removed and made again",
         [](const fs::path&, const fs::path& folder) {
             fs::remove_all(folder);
             make_again(folder);
         }},
        {"moved away and made again",
         [](const fs::path& parent, const fs::path& folder) {
             fs::rename(folder, parent / "old");
             make_again(folder);
         }},
        {"its parent renamed and the path made again",
         [](const fs::path& parent, const fs::path& folder) {
             fs::rename(parent, parent.string() + "-old");
             make_again(folder);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir("vyrel-unique-names-test");
        const fs::path parent = dir / "parent";
        const fs::path folder = parent / "save";
        fs::create_directories(folder);
        UniqueNames names;
        for (const char* want : {"a.txt", "a_1.txt", "a_2.txt"}) {
            const fs::path path = names.next_free(folder, "a.txt");
            EXPECT_EQ(path, folder / want);
            test::write_file(path, "");
        }
        try {
            c.replace(parent, folder);
        } catch (const fs::filesystem_error& e) {
            // Not every system lets a folder with something open inside it be renamed.
            std::cout << "[  SKIPPED ] " << c.what << ": " << e.what() << "\n";
            continue;
        }
        EXPECT_EQ(names.next_free(folder, "a.txt"), folder / "a.txt");
        test::write_file(folder / "a.txt", "");
        EXPECT_EQ(names.next_free(folder, "a.txt"), folder / "a_1.txt");
    }
}

}  // namespace
}  // namespace vyrel
