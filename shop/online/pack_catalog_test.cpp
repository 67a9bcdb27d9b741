/*
 * Tests the catalogue's listing, shelf and row files in memory, with small hand-made rows. Most
 * tests start from the same built-in pair, publish new rows over it and compare ids in order,
 * because both the listing and the owned shelf promise a stable order. Each test builds its own
 * catalogue, so none depends on another having run.
 */
#include "shop/online/pack_catalog.h"

#include <gtest/gtest.h>

namespace oskel::shop {
namespace {

// Name and description are made from the id, so an expected row can be spelled out, such as "Name
// blobs" for "blobs".
PackRow Row(const std::string& id, PackTier tier = PackTier::Paid) {
  return PackRow{id, tier, "Name " + id, "About " + id, false};
}

// Holds one included and one paid pack, and a USD price only, so asking for the CNY price gives an
// empty string.
PackCatalog BuiltIn() {
  return PackCatalog({Row("gradient", PackTier::Included), Row("blobs")}, {{"USD", "$3"}});
}

std::vector<std::string> Ids(const std::vector<PackListing>& listing) {
  std::vector<std::string> out;
  for (const PackListing& l : listing) out.push_back(l.Id);
  return out;
}

TEST(PackCatalogTest, Merged) {
  using V = std::vector<std::string>;
  // In the first row "b" and "d" are missing from the new list: each stays behind its old
  // neighbour, "b" after "a" and "d" after "c", while "e" keeps its new place at the end.
  struct Case {
    V old, next, merged;
  } cases[] = {
      {{"a", "b", "c", "d"}, {"c", "a", "e"}, {"c", "d", "a", "b", "e"}},
      {{"a", "b"}, {}, {"a", "b"}},
      {{"a", "b"}, {"c"}, {"a", "b", "c"}},
      {{}, {"x", "y"}, {"x", "y"}},
      {{"a", "b", "c"}, {"c", "b", "a"}, {"c", "b", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PackCatalog::Merged(c.old, c.next), c.merged);
}

TEST(PackCatalogTest, ListingPricesAndPublish) {
  PackCatalog catalog = BuiltIn();
  auto all = catalog.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].PriceDisplay, "Free");
  EXPECT_EQ(all[1].PriceDisplay, "$3");
  EXPECT_EQ(catalog.PriceDisplay(true), "");
  EXPECT_EQ(catalog.Included(), (std::vector<std::string>{"gradient"}));

  int changes = 0;
  catalog.SubscribeChanged([&] { ++changes; });
  // A signed catalogue without "gradient" still lists it, last.
  EXPECT_TRUE(catalog.Publish({Row("owls"), Row("blobs")}, {{"USD", "$5"}, {"CNY", "¥9"}}, {},
                              {{"owls", 2}}));
  // The same publish again must return false and raise no event, which is why the count below
  // stays at 1.
  EXPECT_FALSE(catalog.Publish({Row("owls"), Row("blobs")}, {{"USD", "$5"}, {"CNY", "¥9"}}, {},
                               {{"owls", 2}}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Ids(catalog.All()), (std::vector<std::string>{"owls", "blobs", "gradient"}));
  EXPECT_EQ(catalog.All(true)[0].PriceDisplay, "¥9");
  EXPECT_EQ(catalog.AdvertisedVersion("owls"), 2);
  EXPECT_EQ(catalog.AdvertisedVersion("blobs"), std::nullopt);
  EXPECT_TRUE(catalog.IsPaid("owls"));
  EXPECT_FALSE(catalog.IsPaid("gradient"));
  // One that holds "gradient" lists it where it stands.
  catalog.Publish({Row("gradient", PackTier::Included), Row("owls")}, {}, {}, {});
  EXPECT_EQ(Ids(catalog.All()), (std::vector<std::string>{"gradient", "owls"}));
}

TEST(PackCatalogTest, OwnedShelfShowsPacksThatLeftTheCatalogue) {
  PackCatalog catalog = BuiltIn();
  catalog.Publish({Row("owls"), Row("blobs"), Row("cats")}, {{"USD", "$5"}}, {}, {});
  catalog.Publish({Row("owls"), Row("cats")}, {{"USD", "$5"}}, {}, {});
  // The shelf holds the listed packs as well as the ids asked for, so "cats" and "gradient" appear
  // unasked. "blobs" has left the catalogue but keeps its place after "owls", with an empty price.
  auto shelf = catalog.OwnedShelf({"blobs", "neverseen", "owls"});
  EXPECT_EQ(Ids(shelf),
            (std::vector<std::string>{"owls", "blobs", "cats", "gradient", "neverseen"}));
  EXPECT_EQ(shelf[1],
            (PackListing{"blobs", PackTier::Paid, "Name blobs", "About blobs", false, ""}));
  EXPECT_EQ(shelf[4].Name, "neverseen");
  // Asking the shelf for "neverseen" must not make it a remembered row: only owls, blobs, cats and
  // gradient count.
  auto rows = catalog.RememberedRows();
  EXPECT_EQ(rows.size(), 4u);
}

TEST(PackCatalogTest, RowFiles) {
  EXPECT_EQ(PackCatalog::ParseRows(R"([{"id":"a","tier":"included","name":"A","description":"",
      "isNew":true}])")[0],
            (PackRow{"a", PackTier::Included, "A", "", true}));
  // The tier "free" is an error for ParseRows, yet ReadRows accepts it and reads it as Included.
  std::string free = R"([{"id":"a","tier":"free","name":"A","description":"","isNew":true}])";
  EXPECT_THROW(PackCatalog::ParseRows(free), PackFormatException);
  EXPECT_THROW(PackCatalog::ParseRows("[1,"), PackFormatException);
  auto read = PackCatalog::ReadRows(*Json::Parse(free));
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)[0].Tier, PackTier::Included);
  EXPECT_FALSE(PackCatalog::ReadRows(
      *Json::Parse(R"([{"id":"Blobs","tier":"paid","name":"A","description":"","isNew":true}])")));
  std::vector<PackRow> rows = {Row("a"), Row("b", PackTier::Included)};
  EXPECT_EQ(PackCatalog::ReadRows(*Json::Parse(PackCatalog::WriteRows(rows).dump())), rows);
  // Only USD and CNY are kept; the EUR entry is dropped without an error.
  auto price = PackCatalog::ParsePrice(R"({"CNY":"¥1","EUR":"1","USD":"$1"})");
  EXPECT_EQ(price, (PriceTable{{"USD", "$1"}, {"CNY", "¥1"}}));
}

}  // namespace
}  // namespace oskel::shop
