// libFuzzer target for the multipart parser.
//
// Input layout: one selector byte (boundary and limits), eight bytes that seed the chunk splits, then the
// body. Every body is parsed twice, whole and in pseudo-random chunks (1-byte chunks included), and the
// two outcomes must agree exactly. Invariants: only MultipartError escapes, parts never hold more bytes
// than the body, limits hold, spilled data reads back at its size, and no temporary file outlives its
// form or an error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "server/multipart.hpp"

namespace fs = std::filesystem;

namespace {

fs::path g_temp_dir;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

struct Setup {
    std::string boundary;
    vyrel::MultipartLimits limits;
};

Setup setup_for(std::uint8_t selector) {
    static const std::string BOUNDARIES[] = {"b", "XbOuNdArY",
                                             std::string(40, '-') + "WebKitFormBoundary7MA4YWxkT"};
    Setup s;
    s.boundary = BOUNDARIES[(selector >> 2) % 3];
    switch (selector & 3) {
        case 0:
            break;  // the defaults: nothing spills at fuzz sizes
        case 1:
            s.limits.max_parts = 8;
            s.limits.max_part_header_bytes = 64;
            s.limits.max_text_field_bytes = 16;
            s.limits.memory_threshold = 4;
            s.limits.max_memory_bytes = 16;
            break;
        case 2:
            s.limits.memory_threshold = 0;  // every byte goes through a temporary file
            break;
        default:
            s.limits.max_parts = 3;
            s.limits.max_text_field_bytes = 3;
            s.limits.memory_threshold = 64;
            break;
    }
    return s;
}

bool temp_dir_empty() { return fs::is_empty(g_temp_dir); }

// Whole form as comparable text, or "error: ..." for a MultipartError.
std::string run(const Setup& setup, std::string_view body, std::uint64_t split_seed, bool whole) {
    std::string out;
    std::size_t total = 0;
    {
        vyrel::Form form;
        {
            vyrel::MultipartParser parser(setup.boundary, setup.limits, g_temp_dir);
            try {
                if (whole) {
                    parser.feed(body);
                } else {
                    std::mt19937_64 random(split_seed);
                    const bool bytewise = (split_seed & 7) == 0;
                    std::size_t pos = 0;
                    while (pos < body.size()) {
                        const std::size_t n =
                            bytewise ? 1 : static_cast<std::size_t>(random() % 97);  // 0 too
                        parser.feed(body.substr(pos, n));
                        pos += std::min(n, body.size() - pos);
                    }
                }
                form = parser.finish();
            } catch (const vyrel::MultipartError& e) {
                check(temp_dir_empty(), "temporary file left after an error");
                return std::string("error: ") + e.what();
            }
        }
        check(form.parts.size() <= setup.limits.max_parts, "too many parts");
        for (const auto& part : form.parts) {
            check(part.data != nullptr, "part without data");
            total += static_cast<std::size_t>(part.data->size());
            if (!part.is_file())
                check(part.data->size() <= setup.limits.max_text_field_bytes, "text field over its limit");
            const std::string value = part.text();
            check(value.size() == part.data->size(), "data does not read back at its size");
            out += part.name + '\0' + (part.filename ? "F" + *part.filename : "T") + '\0' +
                   part.content_type + '\0' + value + '\0';
        }
        check(total <= body.size(), "parts hold more bytes than the body");
    }
    check(temp_dir_empty(), "temporary file left after the form died");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::random_device random;
    g_temp_dir = fs::temp_directory_path() / ("vyrel-multipart-fuzz-" + std::to_string(random()));
    fs::create_directories(g_temp_dir);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_temp_dir, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The content-type reader gets the raw input too; it must simply not crash, and what it accepts must
    // be a boundary the parser takes.
    if (const auto boundary = vyrel::multipart_boundary(input.substr(0, 256))) {
        vyrel::MultipartParser probe(*boundary, {}, g_temp_dir);
    }
    if (size < 9) return 0;
    const Setup setup = setup_for(data[0]);
    std::uint64_t seed = 0;
    for (int i = 1; i <= 8; ++i) seed = (seed << 8) | data[i];
    const std::string_view body = input.substr(9);

    const std::string whole = run(setup, body, seed, true);
    const std::string split = run(setup, body, seed, false);
    if (whole != split) {
        std::fprintf(stderr, "whole: %s\nsplit: %s\n", whole.substr(0, 200).c_str(),
                     split.substr(0, 200).c_str());
        fail("the outcome depends on how the body was split");
    }
    return 0;
}
