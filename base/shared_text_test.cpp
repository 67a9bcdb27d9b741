#include "base/shared_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/json_codec.h"

namespace oskel::base {
namespace {

TEST(SharedText, CopiesShareTheBytesAndOutliveTheFirst) {
  std::string source = "9b2c1f4e-57aa-4c3e-8d61-0f2a9e7b5c13";
  SharedText copy;
  {
    const SharedText first(source);
    source.assign(source.size(), 'x');  // made from the bytes, not a view of them
    copy = first;
    EXPECT_TRUE(copy.sharesWith(first));
    SharedText moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    copy = moved;
    copy = copy;  // assigning a text to itself keeps it
  }
  EXPECT_EQ(copy, "9b2c1f4e-57aa-4c3e-8d61-0f2a9e7b5c13");
  EXPECT_EQ(copy.c_str()[copy.size()], '\0');

  // Equal bytes made apart are equal, without sharing.
  const SharedText apart(copy.view());
  EXPECT_EQ(apart, copy);
  EXPECT_FALSE(apart.sharesWith(copy));
  EXPECT_EQ(std::hash<SharedText>{}(apart), std::hash<std::string_view>{}(copy.view()));
}

TEST(SharedText, EmptyHoldsNoBlockAndNulBytesAreKept) {
  const SharedText none;
  const SharedText fromEmpty(std::string{});
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(fromEmpty.empty());
  EXPECT_FALSE(none.sharesWith(fromEmpty));
  EXPECT_EQ(none, fromEmpty);
  EXPECT_EQ(none, "");
  EXPECT_STREQ(none.c_str(), "");

  const std::string withNul("a\0b", 3);
  const SharedText text(withNul);
  EXPECT_EQ(text.size(), 3u);
  EXPECT_EQ(text, withNul);
  EXPECT_NE(text, "a");
}

TEST(SharedText, OrdersAndComparesAsItsBytes) {
  // Each pair orders as std::string orders it, against shared texts and plain ones alike.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""},          {"", "a"}, {"a", "b"}, {"ab", "a"}, {"claude-opus-4", "claude-opus-4-1"},
      {"\xC3\xA9", "z"},  // bytes above 0x7f order after ASCII, unsigned
      {"same", "same"}};
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " / " + b);
    const SharedText sa(a), sb(b);
    EXPECT_EQ(sa <=> sb, a <=> b);
    EXPECT_EQ(sa <=> b, a <=> b);
    EXPECT_EQ(sa == sb, a == b);
    EXPECT_EQ(sa == b, a == b);
    EXPECT_EQ(b == sa, a == b);
    EXPECT_EQ(sa == std::string_view(b), a == b);
  }
  const std::set<SharedText> sorted = {"b", "a", "c", "a"};
  EXPECT_EQ(std::vector<SharedText>(sorted.begin(), sorted.end()),
            (std::vector<SharedText>{"a", "b", "c"}));
  std::unordered_set<SharedText> seen = {"x", SharedText(std::string("x"))};
  EXPECT_EQ(seen.size(), 1u);
}

TEST(SharedText, CopiesMadeAndDroppedOnManyThreadsFreeTheBytesOnce) {
  // Under the address sanitizer a count that lost an update shows as a leak
  // or a use after free.
  const SharedText shared("shared between threads, longer than a string keeps inline");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<SharedText> held;
      for (int i = 0; i < 20000; ++i) {
        held.push_back(shared);
        if (held.size() > 64) held.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared, "shared between threads, longer than a string keeps inline");
}

TEST(SharedText, CopiesCountedAtOnceAreEachOneReference) {
  // Fewer taken than counted, exactly as many, more (ordinary copies past
  // the count), and the source dropped first: under the address sanitizer
  // a count off by one shows as a leak or a use after free. Counted from a
  // copy of the source, or from the source itself, whose reference the
  // copies then take as their own.
  for (bool adopted : {false, true}) {
    for (std::uint32_t counted : {0u, 1u, 3u}) {
      for (std::uint32_t taken : {0u, 1u, 3u, 5u}) {
        SCOPED_TRACE(testing::Message() << counted << " counted, " << taken << " taken"
                                        << (adopted ? ", adopted" : ""));
        std::vector<SharedText> held;
        {
          std::optional<SharedText> source(std::in_place,
                                           "a text held by many records, not inline");
          SharedText::Copies copies = adopted ? SharedText::Copies(std::move(*source), counted)
                                              : SharedText::Copies(*source, counted);
          EXPECT_EQ(source->empty(), adopted);
          source.reset();
          for (std::uint32_t i = 0; i < taken; ++i) held.push_back(copies.take());
          SharedText::Copies moved = std::move(copies);
          if (taken > 0) held.push_back(moved.take());
        }
        for (const SharedText& text : held)
          EXPECT_EQ(text, "a text held by many records, not inline");
      }
    }
  }
  SharedText::Copies ofNothing(SharedText(), 4);
  EXPECT_TRUE(ofNothing.take().empty());
}

TEST(SharedText, ReadsAndWritesJsonAsAString) {
  EXPECT_EQ(toJson(SharedText("m\u00e9")).dump(), "\"m\u00e9\"");
  SharedText out = "old";
  fromJson(Json("new"), out);
  EXPECT_EQ(out, "new");
  EXPECT_THROW(fromJson(Json(3), out), JsonDecodeError);
  EXPECT_EQ(out, "new");
}

}  // namespace
}  // namespace oskel::base
