#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vyrel;

TEST(Sha256, KnownDigestsWhateverThePieces) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [text, expected] : cases) {
        Sha256 whole;
        whole.update(text);
        EXPECT_EQ(to_hex(whole.finish()), expected);
        Sha256 pieces;
        for (std::size_t i = 0; i < text.size(); i += 4093)
            pieces.update(std::string_view(text).substr(i, 4093));
        EXPECT_EQ(to_hex(pieces.finish()), expected);
    }
}

TEST(Sha256, FinishStartsOver) {
    Sha256 hash;
    hash.update(std::string_view("junk"));
    hash.finish();
    hash.update(std::string_view("abc"));
    EXPECT_EQ(to_hex(hash.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, HexDigestsAreParsedInEitherCaseAndNothingElse) {
    const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = lower;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(parse_sha256_hex(lower));
    EXPECT_EQ(to_hex(*parse_sha256_hex(lower)), lower);
    EXPECT_EQ(parse_sha256_hex(upper), parse_sha256_hex(lower));
    for (const std::string& bad :
         {std::string(), lower.substr(1), lower + "0", "g" + lower.substr(1), " " + lower.substr(1)}) {
        EXPECT_FALSE(parse_sha256_hex(bad)) << bad;
    }
}
