#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vyrel;

TEST(Utf8, InvalidBytesAreReplacedOnePerIllFormedSequence) {
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain", "plain"},
        {"T\xC3\xBCnel \xE2\x82\xAC \xF0\x9F\x93\x81", "T\xC3\xBCnel \xE2\x82\xAC \xF0\x9F\x93\x81"},
        {"\xFF\xFE", R + R},
        {"a\xC3", "a" + R},
        {"\xE2\x82", R},  // one maximal ill-formed prefix
        {"\xE2\x82x", R + "x"},
        {"\xC0\xAF", R + R},                  // overlong
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xF0\x9F\x93", R},
    };
    for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.bytes), c.text);
}

TEST(Utf8, DecodingAndEncodingRoundTrip) {
    const std::string text = "T\xC3\xBCnel \xE2\x82\xAC \xF0\x9F\x93\x81";
    EXPECT_EQ(decode_utf8(text), U"T\u00FCnel \u20AC \U0001F4C1");
    EXPECT_EQ(encode_utf8(decode_utf8(text)), text);
}
