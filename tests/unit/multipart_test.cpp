#include "server/multipart.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using vyrel::Form;
using vyrel::multipart_boundary;
using vyrel::MultipartError;
using vyrel::MultipartLimits;
using vyrel::MultipartParser;
using vyrel::SpooledData;

namespace {

const std::string B = "XbOuNdArY";

using vyrel::test::entry_count;
using vyrel::test::TempDir;

// How a body is handed to the parser.
using Splitter = std::function<void(MultipartParser&, const std::string&)>;

void feed_whole(MultipartParser& p, const std::string& body) { p.feed(body); }

void feed_bytes(MultipartParser& p, const std::string& body) {
    for (char c : body) p.feed(std::string_view(&c, 1));
}

Splitter feed_split_at(std::size_t at) {
    return [at](MultipartParser& p, const std::string& body) {
        p.feed(std::string_view(body).substr(0, at));
        p.feed(std::string_view(body).substr(at));
    };
}

Form parse(const std::string& body, const fs::path& dir, const Splitter& split = feed_whole,
           MultipartLimits limits = {}, const std::string& boundary = B) {
    MultipartParser parser(boundary, limits, dir);
    split(parser, body);
    return parser.finish();
}

struct ExpectedPart {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string data;
};

std::string describe(const std::vector<ExpectedPart>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += "[" + p.name + "|" + (p.filename ? "F:" + *p.filename : "-") + "|" + p.content_type + "|" +
               p.data + "]";
    return out;
}

std::vector<ExpectedPart> summarize(const Form& form) {
    std::vector<ExpectedPart> out;
    for (const auto& p : form.parts) out.push_back({p.name, p.filename, p.content_type, p.text()});
    return out;
}

// The parse result as one comparable text; a failure becomes its message.
std::string outcome(const std::string& body, const fs::path& dir, const Splitter& split = feed_whole,
                    MultipartLimits limits = {}) {
    try {
        return describe(summarize(parse(body, dir, split, limits)));
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string part(std::string_view headers, std::string_view data) {
    return "--" + B + "\r\n" + std::string(headers) + "\r\n" + std::string(data) + "\r\n";
}
std::string field(std::string_view name, std::string_view data) {
    return part("Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n", data);
}
std::string close_delimiter() { return "--" + B + "--\r\n"; }

struct ParseCase {
    const char* title;
    std::string body;
    std::vector<ExpectedPart> parts;
};

std::vector<ParseCase> parse_cases() {
    const std::string cd = "Content-Disposition: form-data; ";
    return {
        {"text field and file part",
         field("note", "hello") +
             part(cd + "name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/plain\r\n",
                  "line1\r\nline2") +
             close_delimiter(),
         {{"note", std::nullopt, "", "hello"}, {"file", "a.txt", "text/plain", "line1\r\nline2"}}},
        {"preamble and epilogue are ignored",
         "This is a preamble\r\n--" + B.substr(0, 4) + "\r\n" + B + "\r\n" + field("a", "1") +
             close_delimiter() + "epilogue\r\n--" + B + "\r\nmore",
         {{"a", std::nullopt, "", "1"}}},
        {"empty form", close_delimiter(), {}},
        {"empty form after a preamble without trailing CRLF", "junk\r\n--" + B + "--", {}},
        {"close delimiter without trailing CRLF",
         field("a", "x") + "--" + B + "--",
         {{"a", std::nullopt, "", "x"}}},
        {"data that looks almost like a delimiter",
         field("a", "x\r\n--" + B.substr(0, 5) + "\r\n-\r\n--\r\r\n\r\nx--" + B + "\r\n" + B + "\r") +
             close_delimiter(),
         {{"a", std::nullopt, "",
           "x\r\n--" + B.substr(0, 5) + "\r\n-\r\n--\r\r\n\r\nx--" + B + "\r\n" + B + "\r"}}},
        {"data ending in CR LF before the delimiter",
         field("a", "\r\n") + field("b", "\r") + close_delimiter(),
         {{"a", std::nullopt, "", "\r\n"}, {"b", std::nullopt, "", "\r"}}},
        {"empty values",
         field("a", "") + part(cd + "name=f; filename=\"e.bin\"\r\n", "") + close_delimiter(),
         {{"a", std::nullopt, "", ""}, {"f", "e.bin", "", ""}}},
        {"padding after boundary lines",
         "--" + B + " \t \r\n" + cd + "name=\"a\"\r\n\r\nv\r\n--" + B + "\t\r\n" + cd +
             "name=\"b\"\r\n\r\nw\r\n--" + B + "--  \r\n",
         {{"a", std::nullopt, "", "v"}, {"b", std::nullopt, "", "w"}}},
        {"header names and disposition type in any case",
         part(
             "CONTENT-DISPOSITION: Form-Data; NAME=\"up\"; FileName=\"p.jpg\"\r\ncontent-type: image/jpeg\r\n"
             "X-Other: ignored\r\n",
             "JPEG") +
             close_delimiter(),
         {{"up", "p.jpg", "image/jpeg", "JPEG"}}},
        {"folded header line",
         part("Content-Disposition: form-data;\r\n name=\"folded\";\r\n\tfilename=\"f.txt\"\r\n", "d") +
             close_delimiter(),
         {{"folded", "f.txt", "", "d"}}},
        {"quoted strings with backslash escapes",
         part(cd + "name=\"q\\\"uote\\\\d\"; filename=\"C:\\dir\\x.txt\"\r\n", "d") + close_delimiter(),
         {{"q\"uote\\d", "C:\\dir\\x.txt", "", "d"}}},
        {"browser percent escapes in quoted names",
         part(cd + "name=\"a%22b%0D%0ac\"; filename=\"say %22hi%22 100%25 %41.txt\"\r\n", "d") +
             close_delimiter(),
         {{"a\"b\r\nc", "say \"hi\" 100%25 %41.txt", "", "d"}}},
        {"token values are not unescaped",
         part(cd + "name=a%22b; filename=x%22.txt\r\n", "d") + close_delimiter(),
         {{"a%22b", "x%22.txt", "", "d"}}},
        {"UTF-8 file name kept as sent",
         part(cd + "name=\"file\"; filename=\"\xC3\x87"
                   "a\xC4\x9Fr\xC4\xB1 \xF0\x9F\x98\x80.png\"\r\n",
              "d") +
             close_delimiter(),
         {{"file",
           "\xC3\x87"
           "a\xC4\x9Fr\xC4\xB1 \xF0\x9F\x98\x80.png",
           "", "d"}}},
        {"extended file name when the plain one is absent",
         part(cd + "name=\"a\"; filename*=UTF-8''na%C3%AFve%20file.txt\r\n", "1") +
             part(cd + "name=\"b\"; filename*=iso-8859-1'en'caf%E9.txt\r\n", "2") +
             part(cd + "name=\"c\"; filename*=UTF-8''ignored.txt; filename=\"plain.txt\"\r\n", "3") +
             close_delimiter(),
         {{"a", "na\xC3\xAFve file.txt", "", "1"},
          {"b", "caf\xC3\xA9.txt", "", "2"},
          {"c", "plain.txt", "", "3"}}},
        {"empty file name is still a file part",
         part(cd + "name=\"file\"; filename=\"\"\r\nContent-Type: application/octet-stream\r\n", "bytes") +
             close_delimiter(),
         {{"file", "", "application/octet-stream", "bytes"}}},
        {"repeated field names keep body order",
         part(cd + "name=\"a\"; filename=\"1\"\r\n", "x") + part(cd + "name=\"b\"; filename=\"2\"\r\n", "y") +
             part(cd + "name=\"a\"; filename=\"3\"\r\n", "z") + close_delimiter(),
         {{"a", "1", "", "x"}, {"b", "2", "", "y"}, {"a", "3", "", "z"}}},
        {"empty name is a name", field("", "v") + close_delimiter(), {{"", std::nullopt, "", "v"}}},
        {"boundary text inside data without CRLF dashes",
         field("a", B + "--" + B + "-- --" + B + "\n--" + B) + close_delimiter(),
         {{"a", std::nullopt, "", B + "--" + B + "-- --" + B + "\n--" + B}}},
    };
}

}  // namespace

TEST(MultipartBoundary, ParsesContentTypes) {
    const std::string seventy(70, 'b');
    const struct {
        std::string content_type;
        std::optional<std::string> boundary;
    } cases[] = {
        {"multipart/form-data; boundary=abc", "abc"},
        {"Multipart/Form-Data;boundary=abc", "abc"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=\"a b:c=d?\"", "a b:c=d?"},
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
         "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        {"multipart/form-data; boundary=\"quoted\\\"esc\"", "quoted\"esc"},
        {"  multipart/form-data ; boundary=x ; other=1", "x"},
        {"multipart/form-data; boundary=" + seventy, seventy},
        {"multipart/form-data; boundary=" + seventy + "b", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data; boundary=\"ends in space \"", std::nullopt},
        {"multipart/form-data; boundary=\"unterminated", std::nullopt},
        {"multipart/form-data; boundary=\"a\rb\"", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"text/plain; boundary=abc", std::nullopt},
        {"application/x-www-form-urlencoded", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.boundary) << c.content_type;
}

TEST(MultipartParser, ParsesBodiesUnderEverySplit) {
    TempDir dir;
    for (const auto& c : parse_cases()) {
        SCOPED_TRACE(c.title);
        const std::string want = describe(c.parts);
        EXPECT_EQ(outcome(c.body, dir.path()), want) << "whole";
        EXPECT_EQ(outcome(c.body, dir.path(), feed_bytes), want) << "1-byte chunks";
        for (std::size_t at = 0; at <= c.body.size(); ++at)
            ASSERT_EQ(outcome(c.body, dir.path(), feed_split_at(at)), want) << "split at " << at;
        // Tiny memory threshold: the same bytes must come back from the temporary files.
        MultipartLimits spill;
        spill.memory_threshold = 1;
        EXPECT_EQ(outcome(c.body, dir.path(), feed_bytes, spill), want) << "spilled";
    }
    EXPECT_EQ(entry_count(dir.path()), 0u);
}

TEST(MultipartParser, AnEmptyBodyIsAFormWithoutParts) {
    TempDir dir;
    EXPECT_TRUE(parse("", dir.path()).parts.empty()) << "nothing fed";
    MultipartParser fed_empty(B, {}, dir.path());
    fed_empty.feed("");
    EXPECT_TRUE(fed_empty.finish().parts.empty()) << "an empty piece fed";
}

TEST(MultipartParser, RejectsMalformedFormsAndLimits) {
    const std::string cd = "Content-Disposition: form-data; ";
    MultipartLimits small;
    small.max_parts = 2;
    small.max_part_header_bytes = 64;
    small.max_text_field_bytes = 4;
    small.memory_threshold = 2;  // earlier file parts have spilled when the error comes
    const std::string spilled_file = part(cd + "name=\"f\"; filename=\"f.bin\"\r\n", "spilled bytes");
    const std::string header_64 = cd + "name=\"" + std::string(64 - 41, 'h') + "\"\r\n";
    ASSERT_EQ(header_64.size(), 64u);
    const struct {
        const char* title;
        std::string body;
    } cases[] = {
        {"no close delimiter", spilled_file},
        {"no close delimiter, data cut short",
         spilled_file + "--" + B + "\r\n" + cd + "name=\"a\"\r\n\r\nabc"},
        {"close delimiter cut after one dash", spilled_file + "--" + B + "-"},
        {"no boundary at all", "just some text"},
        {"cut inside the headers", spilled_file + "--" + B + "\r\n" + cd},
        {"no Content-Disposition",
         spilled_file + part("Content-Type: text/plain\r\n", "x") + close_delimiter()},
        {"no headers at all", spilled_file + part("", "x") + close_delimiter()},
        {"no name", spilled_file + part(cd + "filename=\"a.txt\"\r\n", "x") + close_delimiter()},
        {"not form-data",
         spilled_file + part("Content-Disposition: attachment; name=\"a\"\r\n", "x") + close_delimiter()},
        {"header line without colon",
         spilled_file + part(cd + "name=\"a\"\r\nbogus\r\n", "x") + close_delimiter()},
        {"folded line first",
         spilled_file + part(" folded\r\n" + cd + "name=\"a\"\r\n", "x") + close_delimiter()},
        {"unterminated quoted name", spilled_file + part(cd + "name=\"a\r\n", "x") + close_delimiter()},
        {"unknown charset in filename*",
         spilled_file + part(cd + "name=\"a\"; filename*=koi8-r''x\r\n", "x") + close_delimiter()},
        {"bad escape in filename*",
         spilled_file + part(cd + "name=\"a\"; filename*=UTF-8''x%zz\r\n", "x") + close_delimiter()},
        {"boundary followed by other text", spilled_file + "--" + B + "X\r\n" + close_delimiter()},
        {"boundary line with text after padding", spilled_file + "--" + B + "  x\r\n" + close_delimiter()},
        {"bare LF after boundary", spilled_file + "--" + B + "\n" + close_delimiter()},
        {"header block one byte over the limit",
         spilled_file + part(header_64 + "X", "x") + close_delimiter()},
        {"header block far over the limit, no end",
         spilled_file + "--" + B + "\r\n" + cd + std::string(10000, 'a')},
        {"too many parts", spilled_file + field("a", "1") + field("b", "2") + close_delimiter()},
        {"text field over the limit", spilled_file + field("a", "12345") + close_delimiter()},
    };
    for (const auto& c : cases) {
        for (const bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.title) + (bytewise ? " (1-byte chunks)" : ""));
            TempDir dir;
            MultipartParser parser(B, small, dir.path());
            try {
                if (bytewise) {
                    feed_bytes(parser, c.body);
                } else {
                    parser.feed(c.body);
                }
                parser.finish();
                ADD_FAILURE() << "accepted";
            } catch (const MultipartError& e) {
                EXPECT_GT(std::string(e.what()).size(), 10u);
            }
            EXPECT_EQ(entry_count(dir.path()), 0u) << "temporary files left behind";
            EXPECT_THROW(parser.feed("more"), MultipartError);
        }
    }
}

TEST(MultipartParser, LimitsAreInclusive) {
    const std::string cd = "Content-Disposition: form-data; ";
    MultipartLimits limits;
    limits.max_parts = 2;
    limits.max_part_header_bytes = 64;
    limits.max_text_field_bytes = 4;
    const std::string header_64 = cd + "name=\"" + std::string(64 - 41, 'h') + "\"\r\n";
    TempDir dir;
    const Form form =
        parse(part(header_64, "1234") + field("b", "") + close_delimiter(), dir.path(), feed_bytes, limits);
    ASSERT_EQ(form.parts.size(), 2u);
    EXPECT_EQ(form.parts[0].text(), "1234");
    // A file part has no text limit.
    const Form file = parse(part(cd + "name=\"f\"; filename=\"x\"\r\n", "123456789") + close_delimiter(),
                            dir.path(), feed_whole, limits);
    EXPECT_EQ(file.parts.at(0).text(), "123456789");
}

TEST(MultipartParser, SpillsLargeFilesAndDeletesThem) {
    TempDir dir;
    std::mt19937 random(12345);
    std::string payload(3 * 1024 * 1024 + 17, '\0');
    for (auto& c : payload) c = static_cast<char>(random());
    // Plenty of near misses inside the payload too.
    for (std::size_t i = 0; i + 16 < payload.size(); i += 4099)
        payload.replace(i, 6, "\r\n--" + B.substr(0, 2));
    const std::string body =
        field("note", "hi") +
        part(
            "Content-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n",
            payload) +
        part("Content-Disposition: form-data; name=\"small\"; filename=\"s.txt\"\r\n", "tiny") +
        close_delimiter();
    for (const auto& [title, split] : std::vector<std::pair<const char*, Splitter>>{
             {"whole", feed_whole},
             {"1-byte chunks", feed_bytes},
             {"1 MiB chunks", [](MultipartParser&p, const std::string&b) {
                  for (std::size_t at = 0; at < b.size(); at += 1 << 20)
                      p.feed(std::string_view(b).substr(at, 1 << 20));
              }}}) {
        SCOPED_TRACE(title);
        {
            const Form form = parse(body, dir.path(), split);
            ASSERT_EQ(form.parts.size(), 3u);
            const auto& big = form.parts[1];
            EXPECT_FALSE(big.data->in_memory());
            EXPECT_TRUE(form.parts[0].data->in_memory());
            EXPECT_TRUE(form.parts[2].data->in_memory());
            EXPECT_EQ(entry_count(dir.path()), 1u);
            ASSERT_EQ(big.data->size(), payload.size());
            // Read back in odd-sized pieces, as a save would.
            std::string back;
            std::vector<char> buf(65537);
            for (std::size_t n; (n = big.data->read(back.size(), buf)) > 0;) back.append(buf.data(), n);
            EXPECT_TRUE(back == payload) << "payload differs";
            EXPECT_EQ(form.parts[2].text(), "tiny");
        }
        EXPECT_EQ(entry_count(dir.path()), 0u);
    }
}

TEST(MultipartParser, NearMissFloodIsReadExactly) {
    // A body made almost entirely of CR, LF and dashes, in every near-miss arrangement.
    TempDir dir;
    std::string payload;
    const std::string delimiter = "\r\n--" + B;
    std::mt19937 random(7);
    while (payload.size() < 2 * 1024 * 1024) {
        switch (random() % 5) {
            case 0:
                payload += delimiter.substr(0, 1 + random() % (delimiter.size() - 1));
                break;
            case 1:
                payload += "\r";
                break;
            case 2:
                payload += "--";
                break;
            case 3:
                payload += "\r\n";
                break;
            default:
                payload += B.substr(0, random() % B.size());
                break;
        }
    }
    payload += "\r";  // ends inside a would-be delimiter
    const std::string body =
        part("Content-Disposition: form-data; name=f; filename=x\r\n", payload) + close_delimiter();
    for (const auto& split : {Splitter(feed_whole), Splitter(feed_bytes)}) {
        const Form form = parse(body, dir.path(), split);
        ASSERT_EQ(form.parts.size(), 1u);
        EXPECT_TRUE(form.parts[0].text() == payload);
    }
}

TEST(MultipartParser, FormMemoryBudgetSendsLaterPartsToDisk) {
    TempDir dir;
    MultipartLimits limits;
    limits.memory_threshold = 8;
    limits.max_memory_bytes = 10;
    const std::string body = part("Content-Disposition: form-data; name=a; filename=1\r\n", "123456") +
                             part("Content-Disposition: form-data; name=b; filename=2\r\n", "abcdef") +
                             field("t", "text!") + close_delimiter();
    const Form form = parse(body, dir.path(), feed_whole, limits);
    ASSERT_EQ(form.parts.size(), 3u);
    EXPECT_TRUE(form.parts[0].data->in_memory());
    EXPECT_FALSE(form.parts[1].data->in_memory());  // only 4 bytes of the budget were left
    EXPECT_FALSE(form.parts[2].data->in_memory());
    EXPECT_EQ(form.parts[1].text(), "abcdef");
    EXPECT_EQ(form.parts[2].text(), "text!");
    EXPECT_EQ(entry_count(dir.path()), 2u);
}

TEST(MultipartParser, TemporaryFileFailureIsAnIoError) {
    TempDir dir;
    MultipartLimits limits;
    limits.memory_threshold = 2;
    MultipartParser parser(B, limits, dir.path() / "missing");
    const std::string body =
        part("Content-Disposition: form-data; name=a; filename=1\r\n", "123456") + close_delimiter();
    try {
        parser.feed(body);
        ADD_FAILURE() << "no error";
    } catch (const MultipartError&) {
        ADD_FAILURE() << "an I/O failure is not a malformed form";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("temporary file"), std::string::npos) << e.what();
    }
    EXPECT_THROW(parser.finish(), MultipartError);
}

TEST(MultipartParser, RejectsInvalidBoundaryAndMisuse) {
    TempDir dir;
    EXPECT_THROW(MultipartParser("", {}, dir.path()), std::invalid_argument);
    EXPECT_THROW(MultipartParser("a\r\nb", {}, dir.path()), std::invalid_argument);
    EXPECT_THROW(MultipartParser(std::string(71, 'a'), {}, dir.path()), std::invalid_argument);
    MultipartParser parser(B, {}, dir.path());
    parser.feed(close_delimiter());
    EXPECT_TRUE(parser.finish().parts.empty());
    EXPECT_THROW(parser.finish(), std::logic_error);
}

TEST(MultipartSpooledData, KeepsBytesInMemoryThenInAFile) {
    TempDir dir;
    fs::path file;
    {
        SpooledData data(4, dir.path());
        data.append("ab");
        data.append("");
        data.append("cd");
        EXPECT_TRUE(data.in_memory());
        EXPECT_EQ(entry_count(dir.path()), 0u);
        data.append("e");
        EXPECT_FALSE(data.in_memory());
        file = data.file_path();
        EXPECT_EQ(file.parent_path(), dir.path());
        EXPECT_TRUE(fs::exists(file));
        std::array<char, 3> buf{};
        // Reading while still writing, then writing again, then reading the new end.
        ASSERT_EQ(data.read(1, buf), 3u);
        EXPECT_EQ(std::string(buf.data(), 3), "bcd");
        data.append("fgh");
        EXPECT_EQ(data.size(), 8u);
        ASSERT_EQ(data.read(6, buf), 2u);
        EXPECT_EQ(std::string(buf.data(), 2), "gh");
        EXPECT_EQ(data.read(8, buf), 0u);
        data.seal();
        EXPECT_THROW(data.append("x"), std::logic_error);
        ASSERT_EQ(data.read(0, buf), 3u);
        EXPECT_EQ(std::string(buf.data(), 3), "abc");
        ASSERT_EQ(data.read(5, buf), 3u);  // reads to the end and gives the handle back
        EXPECT_EQ(std::string(buf.data(), 3), "fgh");
        ASSERT_EQ(data.read(2, buf), 3u);  // and reopens on demand
        EXPECT_EQ(std::string(buf.data(), 3), "cde");
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(entry_count(dir.path()), 0u);
}

TEST(MultipartSpooledData, ZeroThresholdGoesStraightToDisk) {
    TempDir dir;
    SpooledData data(0, dir.path());
    EXPECT_TRUE(data.in_memory());  // nothing written yet, so no file either
    data.append("x");
    EXPECT_FALSE(data.in_memory());
    std::array<char, 4> buf{};
    ASSERT_EQ(data.read(0, buf), 1u);
    EXPECT_EQ(buf[0], 'x');
}
