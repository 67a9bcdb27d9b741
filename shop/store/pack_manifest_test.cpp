/*
 * Checks the path rule on its own and then the whole manifest validation. The fixture signs each
 * payload with its own test signer and validates it against that signer's trust, so a refusal
 * comes from the content and not from the signature. Each row edits a fresh copy of one accepted
 * manifest.
 */
#include "shop/store/pack_manifest.h"

#include <gtest/gtest.h>

#include "shop/store/shop_test_support.h"

namespace oskel::shop {
namespace {

using namespace testing;

TEST(PackManifest, SafePath) {
  // Dots are refused only as a whole segment, so "..a" and "a..b" pass. U+200B is an invisible
  // format character and is refused, while the bytes ED A0 80 are ill-formed UTF-8, read as U+FFFD
  // and accepted.
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {{"a/b.c", true},     {"..a", true},
               {"a..b", true},      {"a/./b", false},
               {"./a", false},      {"a/", false},
               {"a//b", false},     {"/a", false},
               {"..", false},       {"a\\b", false},
               {"C:x", false},      {"a\tb", false},
               {"a\u200bb", false}, {"a/\xed\xa0\x80", true},
               {"", false}};
  for (const Case& c : cases) EXPECT_EQ(PackManifest::SafePath(c.path), c.safe) << c.path;
}

class ManifestTest : public ::testing::Test {
 protected:
  base::Json Base() {
    return base::Json::parse(manifestPayload("blobs", 2, {{"a.txt", "x"}}, "archive"));
  }
  // Signs after the edit; signing first would make each changed payload fail on its signature.
  std::optional<PackManifest> Validate(const base::Json& payload, const std::string& id = "blobs") {
    return PackManifest::Validate(signer_.SignText("AM1", payload.dump()), id, signer_.Trust());
  }
  // The hash is only well formed and belongs to no content, which is enough because validation
  // never sees the files.
  static base::Json File(const std::string& path, std::int64_t size) {
    return {{"path", path}, {"size", size}, {"sha256", std::string(64, 'a')}};
  }
  TestSigner signer_;
};

TEST_F(ManifestTest, ReadsAndRefuses) {
  auto ok = Validate(Base());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Files, (std::vector<ManifestFile>{{"a.txt", 1, base::sha256Hex("x")}}));
  // The size is the length of the text "archive", 7 bytes.
  EXPECT_EQ(ok->Archive.Size, 7);

  using Edit = std::function<void(base::Json&)>;
  // Returns an edit that replaces the whole file list, holding its own copy of the list because it
  // runs later, in the loop.
  auto files = [](std::vector<base::Json> list) {
    return [list](base::Json& m) { m["files"] = list; };
  };
  // Limits come in pairs where the edge matters: eight files of 134217728 bytes add up to
  // 1073741824 and pass, and one further byte in a ninth file is refused. An empty file is
  // allowed, an empty archive is not.
  struct Case {
    const char* name;
    Edit edit;
    bool accepted;
  } cases[] = {
      {"v 2", [](base::Json& m) { m["v"] = 2; }, false},
      {"v 1.0", [](base::Json& m) { m["v"] = 1.0; }, false},
      {"gradient", [](base::Json& m) { m["pack"] = "gradient"; }, false},
      {"version 0", [](base::Json& m) { m["version"] = 0; }, false},
      {"archive 0", [](base::Json& m) { m["archive"]["size"] = 0; }, false},
      {"archive 1 GiB", [](base::Json& m) { m["archive"]["size"] = 1073741824; }, true},
      {"archive upper", [](base::Json& m) { m["archive"]["sha256"] = std::string(64, 'A'); },
       false},
      {"no files", files({}), false},
      {"size 0", files({File("a", 0)}), true},
      {"128 MiB + 1", files({File("a", 134217729)}), false},
      {"Face/face", files({File("Face.png", 1), File("face.png", 1)}), false},
      {"art beside ART/x", files({File("art", 1), File("ART/x.png", 1)}), false},
      {"deep folder clash", files({File("a/b", 1), File("a/b/c/d", 1)}), false},
      {"total 1 GiB",
       files({File("a", 134217728), File("b", 134217728), File("c", 134217728),
              File("d", 134217728), File("e", 134217728), File("f", 134217728),
              File("g", 134217728), File("h", 134217728)}),
       true},
      {"total 1 GiB + 1",
       files({File("a", 134217728), File("b", 134217728), File("c", 134217728),
              File("d", 134217728), File("e", 134217728), File("f", 134217728),
              File("g", 134217728), File("h", 134217728), File("i", 1)}),
       false},
      {"unsafe path", files({File("a/../b", 1)}), false},
  };
  for (const Case& c : cases) {
    base::Json m = Base();
    c.edit(m);
    EXPECT_EQ(Validate(m).has_value(), c.accepted) << c.name;
  }
  // The expected id is compared exactly, so a difference in case alone refuses the manifest.
  EXPECT_FALSE(Validate(Base(), "Blobs"));
}

}  // namespace
}  // namespace oskel::shop
