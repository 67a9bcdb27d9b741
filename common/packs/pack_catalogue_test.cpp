/*
 * Checks the catalogue twice over: once against the files really embedded in the program, which
 * pins the shipped packs and prices, and once through Parse with small texts that exercise the
 * defaults and the errors. The price lookup is tested on a catalogue filled by hand, so it needs
 * no files.
 */
#include "common/packs/pack_catalogue.h"

#include <gtest/gtest.h>

namespace oskel::common {
namespace {

TEST(PackCatalogue, BuiltInListsTheShippedPacks) {
  const PackCatalogue& catalogue = PackCatalogue::BuiltIn();
  std::vector<std::string> ids;
  for (const PackInfo& info : catalogue.Packs) ids.push_back(info.Id);
  // The comparison covers order too, because Packs keeps the order of the file; adding or moving a
  // shipped pack means changing this list.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"gradient2", "gradient", "blobs", "soft", "heads", "gummy"}));
  const PackInfo* gradient = catalogue["gradient"];
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->Tier, PackTier::Included);
  EXPECT_EQ(gradient->Characters, 22);
  EXPECT_FALSE(gradient->IsNew);
  EXPECT_EQ(catalogue["gradient2"]->Characters, 14);
  EXPECT_EQ(catalogue["gradient2"]->Tier, PackTier::Paid);
  EXPECT_TRUE(catalogue["soft"]->IsNew);
  for (const PackInfo& info : catalogue.Packs) {
    EXPECT_FALSE(info.Name.empty()) << info.Id;
    EXPECT_FALSE(info.Description.empty()) << info.Id;
    EXPECT_GT(info.Characters, 0) << info.Id;
  }
  // Identifiers are case sensitive, so this finds nothing.
  EXPECT_EQ(catalogue["Gradient"], nullptr);
  EXPECT_EQ(catalogue.Prices.at("USD"), "$1.99");
  EXPECT_EQ(catalogue.Prices.at("CNY"), "¥12");
  EXPECT_FALSE(catalogue.Prices.contains("usdCents")) << "amounts are numbers, not price texts";
  // More descriptors are embedded than the catalogue lists: "birds", for instance, has a file but
  // no entry in Packs.
  for (const char* id : {"birds", "blobs", "doodles", "gradient", "gradient2", "gummy", "heads",
                         "heroes", "portraits", "soft", "tiles"}) {
    EXPECT_TRUE(PackCatalogue::EmbeddedFile(std::string("descriptors/") + id + "/pack.json")) << id;
  }
  EXPECT_TRUE(PackCatalogue::EmbeddedFile("descriptors\\soft\\pack.json"));
  EXPECT_FALSE(PackCatalogue::EmbeddedFile("nothing.json"));
}

TEST(PackCatalogue, ParseRules) {
  // Pack "b" has a null name and a text in place of a boolean, "c" a tier in the wrong case and
  // "d" nothing but its identifier. The last two elements are skipped, which leaves four.
  const char* packs = R"([
    {"id": "a", "tier": "included", "name": "Ay", "description": "d", "isNew": true},
    {"id": "b", "tier": "paid", "name": null, "isNew": "true"},
    {"id": "c", "tier": "Paid"},
    {"id": "d"},
    {"id": null}, {"id": ""}
  ])";
  // One readable descriptor with three characters, one whose "characters" is not an array, and one
  // that is not JSON; "d" has none.
  std::map<std::string, std::string> descriptors{
      {"a", R"({"characters": [{}, {}, {}]})"}, {"b", R"({"characters": 3})"}, {"c", "not json"}};
  PackCatalogue catalogue =
      PackCatalogue::Parse(packs, R"({"USD": "$1", "cents": 100, "USD": "$2"})", descriptors);
  ASSERT_EQ(catalogue.Packs.size(), 4u);
  EXPECT_EQ(catalogue.Packs[0], (PackInfo{"a", PackTier::Included, "Ay", "d", true, 3}));
  EXPECT_EQ(catalogue.Packs[1], (PackInfo{"b", PackTier::Paid, "b", "", false, 0}));
  EXPECT_EQ(catalogue.Packs[2].Tier, PackTier::Paid);
  EXPECT_EQ(catalogue.Packs[3].Tier, PackTier::Paid);
  // The number under "cents" is dropped, and of the two "USD" members the later one stands.
  EXPECT_EQ(catalogue.Prices, (std::map<std::string, std::string>{{"USD", "$2"}}));

  EXPECT_THROW(PackCatalogue::Parse(R"([{"name": "no id"}])", "{}", {}), std::invalid_argument);
  EXPECT_THROW(PackCatalogue::Parse("{}", "{}", {}), std::invalid_argument);
  EXPECT_THROW(PackCatalogue::Parse("[]", "[]", {}), std::invalid_argument);
}

TEST(PackCatalogue, PaidPriceFollowsTheRegion) {
  PackCatalogue catalogue;
  catalogue.Prices = {{"USD", "$4.99"}, {"CNY", "¥35"}};
  // "CNX" starts like the Chinese code but has three letters, so it gets the dollar price, as does
  // an empty region.
  for (auto [region, price] :
       {std::pair{"CN", "¥35"}, {"cn", "¥35"}, {"TW", "$4.99"}, {"", "$4.99"}, {"CNX", "$4.99"}})
    EXPECT_EQ(catalogue.PaidPrice(region), price) << region;
  // Without a "CNY" entry the result is empty although "USD" is still in the table.
  catalogue.Prices.erase("CNY");
  EXPECT_EQ(catalogue.PaidPrice("CN"), "");
}

}  // namespace
}  // namespace oskel::common
