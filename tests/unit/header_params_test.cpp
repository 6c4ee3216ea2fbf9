#include "server/header_params.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vyrel;

namespace {

// "key=value" for a token, key="value" for a quoted string, as the parser left them.
std::vector<std::string> shown(const std::vector<HeaderParam>& params) {
    std::vector<std::string> out;
    for (const auto& p : params) out.push_back(p.key + (p.quoted ? "=\"" + p.value + "\"" : "=" + p.value));
    return out;
}

}  // namespace

TEST(HeaderParams, ParsesTokensAndQuotedStrings) {
    struct Case {
        const char* header;
        std::vector<std::string> params;
    };
    for (const auto& [header, params] : {
             Case{"; name=file; filename=a.txt", {"name=file", "filename=a.txt"}},
             Case{"; filename=\"tatil fotoğrafı.jpg\"", {"filename=\"tatil fotoğrafı.jpg\""}},
             // Only \" and \\ are escapes; a Windows path's backslashes stay.
             Case{R"(; filename="a\"b\\c.txt")", {R"(filename="a"b\c.txt")"}},
             Case{R"(; filename="C:\Users\ayşe\not.txt")", {R"(filename="C:\Users\ayşe\not.txt")"}},
             Case{R"(; filename="")", {R"(filename="")"}},
             Case{" \t;  name = \"x\"  ;\tboundary=b ", {"name=\"x\"", "boundary=b"}},
             // Empty entries and bare keys are skipped.
             Case{";; name=x;", {"name=x"}},
             Case{"; flag; name=x", {"name=x"}},
             Case{"", {}},
             Case{";", {}},
             // A quoted ';' belongs to the value.
             Case{"; filename=\"a;b.txt\"; name=f", {"filename=\"a;b.txt\"", "name=f"}},
         }) {
        SCOPED_TRACE(header);
        const auto parsed = parse_header_params(header);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(shown(*parsed), params);
    }
}

TEST(HeaderParams, RefusesWhatIsNoParameterList) {
    for (const char* header : {"name=x", "; filename=\"open", "; a=b c", "; a=\"b\"c", "; name=\"x\\\""}) {
        SCOPED_TRACE(header);
        EXPECT_FALSE(parse_header_params(header));
    }
}

TEST(HeaderParams, FindsTheFirstOfANameInAnyLetterCase) {
    const auto params = parse_header_params("; FileName=a.txt; filename=b.txt; filename*=UTF-8''c.txt");
    ASSERT_TRUE(params);
    ASSERT_NE(find_header_param(*params, "filename"), nullptr);
    EXPECT_EQ(find_header_param(*params, "filename")->value, "a.txt");
    EXPECT_EQ(find_header_param(*params, "FILENAME*")->value, "UTF-8''c.txt");
    EXPECT_EQ(find_header_param(*params, "name"), nullptr);
}

TEST(HeaderParams, ContinuationsAreNotJoined) {
    const auto params = parse_header_params("; name=f; filename*0*=UTF-8''tat; filename*1=il.jpg");
    ASSERT_TRUE(params);
    EXPECT_EQ(find_header_param(*params, "filename*"), nullptr);
    EXPECT_EQ(find_header_param(*params, "filename"), nullptr);
}

TEST(HeaderParams, FormEscapesAreTheQuoteAndTheLineBreaksOnly) {
    struct Case {
        const char* escaped;
        const char* meant;
    };
    for (const auto& [escaped, meant] : {
             Case{"a%22b%0D%0Ac.txt", "a\"b\r\nc.txt"},
             Case{"%0d%0a", "\r\n"},
             Case{"100%.txt", "100%.txt"},
             Case{"%41%20b", "%41%20b"},  // any other escape is literal
             Case{"a%2", "a%2"},
             Case{"%%22", "%\""},
             Case{"plain", "plain"},
         }) {
        SCOPED_TRACE(escaped);
        EXPECT_EQ(decode_form_escapes(escaped), meant);
    }
}

TEST(HeaderParams, ExtendedValuesInUtf8OrLatin1) {
    struct Case {
        const char* value;
        std::optional<std::string> decoded;
    };
    for (const auto& [value, decoded] : {
             Case{"UTF-8''%C3%A7ay%20bah%C3%A7esi.jpg", "çay bahçesi.jpg"},
             Case{"utf-8'tr'ad.txt", "ad.txt"},
             Case{"ISO-8859-1''%E7ay.txt", "çay.txt"},
             Case{"iso-8859-1''\xE7"
                  "ay.txt",
                  "çay.txt"},
             Case{"UTF-8''", ""},
             // Bad percent escapes, another charset, missing quotes.
             Case{"UTF-8''%G1.txt", std::nullopt},
             Case{"UTF-8''abc%4", std::nullopt},
             Case{"UTF-8''abc%", std::nullopt},
             Case{"UTF-16''x", std::nullopt},
             Case{"''x", std::nullopt},
             Case{"UTF-8'x", std::nullopt},
             Case{"x.txt", std::nullopt},
         }) {
        SCOPED_TRACE(value);
        EXPECT_EQ(decode_extended_value(value), decoded);
    }
}
