#include "core/text_store.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_support.hpp"

using namespace vyrel;

TEST(Texts, OnlyOneHttpOrHttpsAddressIsAWebLink) {
    for (const char* text : {"https://example.com", "http://192.168.1.5:5252/x?y=1#z",
                             "  HTTPS://Example.com/a \n", "https://örnek.com.tr/yol"}) {
        EXPECT_TRUE(is_web_link(text)) << text;
    }
    for (const char* text :
         {"", "https://", "http:///etc/passwd", "javascript:alert(1)", "file:///etc/passwd",
          "ftp://example.com", "example.com", "https://a.com and more", "see https://a.com",
          "https://a.com\nhttps://b.com", "data:text/html,<b>x</b>", "https://a.com/\x01"}) {
        EXPECT_FALSE(is_web_link(text)) << text;
    }
}

TEST(Texts, TheNewestFiftySurviveInTheFileAndABrokenFileIsAnEmptyList) {
    vyrel::test::TempDir dir{"vyrel-texts"};
    const auto file = dir.path() / "vyrel_texts.json";
    {
        TextStore store(file);
        for (int n = 0; n < 55; ++n) store.add_received("metin " + std::to_string(n), "192.168.1.2");
        store.add_sent("from the PC");
        store.wait_saved();
        EXPECT_EQ(store.received().size(), RECEIVED_TEXTS_KEPT);
        EXPECT_EQ(store.received().front().text, "metin 54");
    }
    TextStore again(file);
    const auto kept = again.received();
    ASSERT_EQ(kept.size(), RECEIVED_TEXTS_KEPT);
    EXPECT_EQ(kept.front().text, "metin 54");
    EXPECT_EQ(kept.back().text, "metin 5");
    EXPECT_EQ(kept.front().from, "192.168.1.2");
    EXPECT_TRUE(again.sent().empty()) << "the PC's texts are for one run";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "vyrel_texts.json.tmp"));

    for (const char* broken : {"", "{", "[]", R"({"texts": 5})"}) {
        vyrel::test::write_file(file, broken);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(TextStore(file).received().empty()) << broken;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Ignoring"), std::string::npos) << broken;
    }
    vyrel::test::write_file(file, R"({"texts": [{"id": "a", "text": "ok"}, {"text": "no id"}, 7]})");
    ASSERT_EQ(TextStore(file).received().size(), 1u) << "a record it cannot use is left out";
}
