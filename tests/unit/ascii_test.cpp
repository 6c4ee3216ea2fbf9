#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vyrel {
namespace {

TEST(Ascii, EqualButForCase) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"multipart/form-data", "Multipart/Form-Data", true},
        {"multipart/form-data", "multipart/form-datA", true},  // differs in case at the last byte only
        {"multipaRt/form-data", "multipart/form-data", true},
        {"utf-8", "utf-9", false},
        {"abc", "abcd", false},
        {"", "", true},
        {"İ", "i", false},  // only A-Z fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        // Exactly sized copies on the heap, so a read past either end is seen by the sanitizer builds.
        const std::string a_text(c.a), b_text(c.b);
        auto a = std::make_unique<char[]>(a_text.size());
        auto b = std::make_unique<char[]>(b_text.size());
        a_text.copy(a.get(), a_text.size());
        b_text.copy(b.get(), b_text.size());
        EXPECT_EQ(iequals({a.get(), a_text.size()}, {b.get(), b_text.size()}), c.equal);
    }
}

}  // namespace
}  // namespace vyrel
