#include "app/single_instance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vyrel;

// The note crosses from one process to another as one line, whatever the folder is called.
TEST(InstanceNote, EveryFolderNameComesBackAsItWasOnOneLine) {
    const std::vector<InstanceNote> notes{
        {true, 5252, "/home/ada/Downloads/Vyrel"},
        {false, 65535, "C:\\Users\\Ayşe\\Downloads\\Kayıt \"klasörü\" 😀"},
        {true, 1, "/tmp/line\nbreak and a %2 and a \\"},
    };
    for (const auto& note : notes) {
        SCOPED_TRACE(note.save_dir);
        const std::string line = encode_instance_note(note);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const auto decoded = decode_instance_note(line);
        ASSERT_TRUE(decoded.has_value()) << line;
        EXPECT_EQ(decoded->has_window, note.has_window);
        EXPECT_EQ(decoded->port, note.port);
        EXPECT_EQ(decoded->save_dir, note.save_dir);
    }
    EXPECT_EQ(encode_instance_note({true, 5252, "/x"}), R"({"mode":"desktop","port":5252,"save_dir":"/x"})");
}

TEST(InstanceNote, AnythingElseIsNoNote) {
    for (const std::string text : {"", "show", "[]", R"({"mode":"desktop","port":5252})",
                                   R"({"mode":"tray","port":5252,"save_dir":"/x"})",
                                   R"({"mode":"headless","port":"5252","save_dir":"/x"})",
                                   R"({"mode":"headless","port":5252,"save_dir":7})",
                                   R"({"mode":"desktop","port":5252,"save_dir":"/x")"}) {
        EXPECT_FALSE(decode_instance_note(text).has_value()) << text;
    }
}
