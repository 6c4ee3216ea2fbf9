#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vyrel {
namespace {

TEST(Uuid, CanonicalUpperCaseVersion4Form) {
    const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (int i = 0; i < 200; ++i) {
        const std::string id = generate_uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        EXPECT_TRUE(std::regex_match(id, canonical)) << id;
    }
}

TEST(Uuid, DrawsAreUniqueAndEveryRandomDigitVaries) {
    constexpr int DRAWS = 5000;
    std::set<std::string> seen;
    std::vector<std::set<char>> digits(36);
    for (int i = 0; i < DRAWS; ++i) {
        const std::string id = generate_uuid_v4();
        seen.insert(id);
        for (std::size_t k = 0; k < id.size(); ++k) digits[k].insert(id[k]);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(DRAWS));
    for (std::size_t k = 0; k < 36; ++k) {
        if (k == 8 || k == 13 || k == 18 || k == 23) {
            EXPECT_EQ(digits[k], std::set<char>{'-'}) << k;
        } else if (k == 14) {
            EXPECT_EQ(digits[k], std::set<char>{'4'});  // version
        } else if (k == 19) {
            EXPECT_EQ(digits[k], (std::set<char>{'8', '9', 'A', 'B'}));  // variant 10xx, both free bits drawn
        } else {
            // A stuck bit or a lost byte would leave some digit unseen in thousands of draws.
            EXPECT_EQ(digits[k].size(), 16u) << "position " << k;
        }
    }
}

}  // namespace
}  // namespace vyrel
