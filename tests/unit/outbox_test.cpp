#include "core/outbox.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "test_support.hpp"

using namespace vyrel;
namespace fs = std::filesystem;

TEST(Outbox, AnUnchangedFileKeepsItsOfferAChangedOneGetsANewOneInItsPlace) {
    vyrel::test::TempDir dir{"vyrel-outbox"};
    const auto first = dir.path() / "a.txt";
    const auto second = dir.path() / "b.txt";
    vyrel::test::write_file(first, "one");
    vyrel::test::write_file(second, "two");
    Outbox outbox(2);
    int changes = 0;
    outbox.add_listener([&changes] { ++changes; });

    const auto a = outbox.offer(first).file;
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, 3u);
    EXPECT_EQ(a->id.size(), 24u);
    EXPECT_EQ(outbox.offer(first).file->id, a->id);
    EXPECT_EQ(changes, 1) << "offering it again changes nothing";
    ASSERT_TRUE(outbox.offer(second).file);

    vyrel::test::write_file(first, "one, changed");
    EXPECT_EQ(check_offer(*a), OfferState::changed);
    const auto renewed = outbox.offer(first).file;
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->id, a->id);
    EXPECT_FALSE(outbox.find(a->id));
    ASSERT_EQ(outbox.files().size(), 2u);
    EXPECT_EQ(outbox.files()[0].id, renewed->id) << "in the old offer's place";
    EXPECT_EQ(check_offer(*renewed), OfferState::unchanged);

    const auto third = dir.path() / "c.txt";
    vyrel::test::write_file(third, "three");
    EXPECT_EQ(outbox.offer(third).refusal, OfferRefusal::full);
    EXPECT_EQ(outbox.offer(dir.path()).refusal, OfferRefusal::not_a_file);
    EXPECT_EQ(outbox.offer(dir.path() / "none").refusal, OfferRefusal::not_a_file);

    fs::remove(second);
    EXPECT_EQ(check_offer(outbox.files()[1]), OfferState::gone);
    EXPECT_TRUE(outbox.remove(outbox.files()[1].id));
    EXPECT_FALSE(outbox.remove("no-such-id"));
    EXPECT_EQ(outbox.files().size(), 1u);
    EXPECT_EQ(changes, 4);
}
