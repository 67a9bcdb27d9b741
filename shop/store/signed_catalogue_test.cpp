/*
 * Checks which catalogue payloads are accepted, which are refused, and which packs suit a program
 * version. The fixture builds a valid payload from Paid and Included, and each case changes a
 * detail of it. Validate signs every payload with the key it then trusts, so a refusal comes from
 * the content and not from the signature.
 */
#include "shop/store/signed_catalogue.h"

#include <gtest/gtest.h>

#include "shop/store/shop_test_support.h"

namespace oskel::shop {
namespace {

using namespace testing;

TEST(SignedCatalogue, ValidIssued) {
  // The cases pair near misses: 29 February exists in 2024 but not in 2023 or 2100, a fraction
  // needs at least one digit after its dot, and the closing Z must be a capital. Hour 24 and
  // minute 60 are one past their ranges.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"2024-02-29T12:00:00Z", true},   {"2024-02-29T12:00:00.125Z", true},
               {"2024-02-29T12:00:00Z\n", true}, {"2023-02-29T12:00:00Z", false},
               {"2024-01-01T24:00:00Z", false},  {"0000-01-01T00:00:00Z", false},
               {"2024-01-01T00:00:00z", false},  {"2024-01-01T00:00:00", false},
               {"2024-01-01T00:60:00Z", false},  {"2024-13-01T00:00:00Z", false},
               {"2024-01-01T00:00:00.Z", false}, {"2100-02-29T00:00:00Z", false}};
  for (const Case& c : cases) EXPECT_EQ(SignedCatalogue::ValidIssued(c.text), c.ok) << c.text;
}

class CatalogueTest : public ::testing::Test {
 protected:
  // A valid paid entry that the cases bend one member at a time. Its empty description is allowed.
  static base::Json Paid(const std::string& id) {
    return {{"id", id},
            {"tier", "paid"},
            {"name", "Blobs"},
            {"description", ""},
            {"isNew", false},
            {"characters", 16},
            {"version", 1},
            {"minApp", "1.2.0"},
            {"preview", {{"size", 10}, {"sha256", std::string(64, 'a')}}}};
  }
  static base::Json Included() {
    // Starts from a paid entry, then changes the tier and drops the preview, because the included
    // pack must be "gradient" and carry no preview.
    base::Json e = Paid("gradient");
    e["tier"] = "included";
    e.erase("preview");
    return e;
  }
  static std::string Payload(const std::string& price, const std::vector<base::Json>& packs) {
    // The price goes in as raw text because a JSON object would merge repeated keys, and the cases
    // on a repeated currency need both to reach the parser.
    return R"({"v":1,"seq":0,"issued":"2024-02-29T12:00:00Z","price":)" + price + R"(,"packs":)" +
           base::Json(packs).dump() + "}";
  }
  std::optional<SignedCatalogue> Validate(const std::string& payload) {
    return SignedCatalogue::Validate(signer_.SignText("AC1", payload), signer_.Trust());
  }
  TestSigner signer_;
};

TEST_F(CatalogueTest, ReadsAndRefuses) {
  std::string price = R"({"USD":"$1","CNY":"¥7","EUR":"1 €"})";
  auto ok = Validate(Payload(price, {Included(), Paid("blobs")}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Entries.size(), 2u);
  EXPECT_EQ(ok->Price.at("EUR"), "1 €");
  // Row leaves out the version, size and preview members, so only these five values are compared.
  EXPECT_EQ(ok->Entries[1].Row(), (PackRow{"blobs", PackTier::Paid, "Blobs", "", false}));

  std::string emoji = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";  // thumbs up, skin tone: one element
  // Returns a changed copy of the entry. A discarded value serves as the mark for "remove this
  // member", since null would be a real value to store.
  auto with = [](base::Json e, const char* key, base::Json value) {
    if (value.is_discarded())
      e.erase(key);
    else
      e[key] = value;
    return e;
  };
  base::Json gone(base::Json::value_t::discarded);
  struct Case {
    const char* name;
    std::string payload;
    bool accepted;
  } cases[] = {
      {"repeated USD, first a number", Payload(R"({"USD":5,"USD":"$1","CNY":"x"})", {Paid("a")}),
       false},
      {"repeated USD, both strings", Payload(R"({"USD":"$2","USD":"$1","CNY":"x"})", {Paid("a")}),
       true},
      {"numeric currency", Payload(R"({"USD":"$1","CNY":"x","EUR":1})", {Paid("a")}), false},
      {"no CNY", Payload(R"({"USD":"$1"})", {Paid("a")}), false},
      {"empty packs", Payload(price, {}), false},
      {"duplicate id", Payload(price, {Paid("a"), Paid("a")}), false},
      {"gradient with preview", Payload(price, {with(Included(), "preview", Paid("x")["preview"])}),
       false},
      {"paid without preview", Payload(price, {with(Paid("a"), "preview", gone)}), false},
      {"paid preview size 0",
       Payload(price,
               {with(Paid("a"), "preview", {{"size", 0}, {"sha256", std::string(64, 'a')}})}),
       false},
      {"upper-case digest",
       Payload(price,
               {with(Paid("a"), "preview", {{"size", 1}, {"sha256", std::string(64, 'A')}})}),
       false},
      {"included not gradient",
       Payload(price, {with(with(Paid("a"), "tier", "included"), "preview", gone)}), false},
      {"256 elements",
       Payload(price, {with(Paid("a"), "name",
                            [&] {
                              // 256 copies are 512 code points and 2048 bytes, yet they pass: the
                              // limit counts whole visible characters.
                              std::string s;
                              for (int i = 0; i < 256; ++i) s += emoji;
                              return s;
                            }())}),
       true},
      {"257 elements",
       Payload(price, {with(Paid("a"), "name",
                            [&] {
                              // One character more is over the limit, so this and the case before
                              // it pin the exact boundary.
                              std::string s;
                              for (int i = 0; i < 257; ++i) s += emoji;
                              return s;
                            }())}),
       false},
      {"characters 4097", Payload(price, {with(Paid("a"), "characters", 4097)}), false},
      {"v 2",
       R"({"v":2,"seq":0,"issued":"2024-02-29T12:00:00Z","price":)" + price + R"(,"packs":[]})",
       false},
      {"seq 2^53",
       R"({"v":1,"seq":9007199254740992,"issued":"2024-02-29T12:00:00Z","price":)" + price +
           R"(,"packs":)" + base::Json::array({Paid("a")}).dump() + "}",
       false},
      {"seq -1",
       R"({"v":1,"seq":-1,"issued":"2024-02-29T12:00:00Z","price":)" + price + R"(,"packs":)" +
           base::Json::array({Paid("a")}).dump() + "}",
       false},
  };
  // The case name is printed on failure, since the payloads are too long to tell apart.
  for (const Case& c : cases) EXPECT_EQ(Validate(c.payload).has_value(), c.accepted) << c.name;

  std::vector<base::Json> many;
  // Each id is different, so the count of 1025, one over the limit of 1024, is what refuses the
  // catalogue and not a duplicate.
  for (int i = 0; i < 1025; ++i) many.push_back(Paid("p" + std::to_string(i)));
  EXPECT_FALSE(Validate(Payload(price, many)));
}

TEST_F(CatalogueTest, Compatible) {
  base::Json newer = Paid("b");
  // Pack "a" keeps the fixture's 1.2.0, so the two packs differ only in the last part of the
  // version they need.
  newer["minApp"] = "1.2.1";
  auto catalogue = Validate(Payload(R"({"USD":"$1","CNY":"x"})", {Paid("a"), newer}));
  ASSERT_TRUE(catalogue);
  auto ids = [](const std::vector<CatalogueEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.Id);
    return out;
  };
  // "1.2" is enough for 1.2.0 but not for 1.2.1, so only "a" remains.
  EXPECT_EQ(ids(SignedCatalogue::Compatible(*catalogue, "1.2")), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(SignedCatalogue::Compatible(*catalogue, "1.3")),
            (std::vector<std::string>{"a", "b"}));
  // A program version that is no version yields an empty list, not the full one.
  EXPECT_TRUE(SignedCatalogue::Compatible(*catalogue, "one").empty());
}

}  // namespace
}  // namespace oskel::shop
