/*
 * Runs the property list parser over an XML text kept here, a binary file from the test data and
 * inputs built to go wrong. Every test starts at InfoPlist::parse, and those that go on to look up
 * texts first assert that a result came back. Lookups compare with std::nullopt where a key exists
 * but must not answer.
 */
#include "engine/core/access/info_plist.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace oskel::engine {
namespace {

// Two entries are there to be refused: CFBundleVersion holds an integer, and
// CFBundleShortVersionString sits one level down, so a lookup that searched nested dictionaries
// would wrongly find "9.9".
const std::string kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key>
  <string>com.kimi.code.desktop</string>
  <key>CFBundleVersion</key>
  <integer>12</integer>
  <key>Inner</key>
  <dict><key>CFBundleShortVersionString</key><string>9.9</string></dict>
</dict>
</plist>
)";

// Read in binary mode so that no byte is translated on the way. A file that cannot be opened gives
// an empty string, which the "bplist00" assertion below turns into a failure.
std::string binaryFixture() {
  std::ifstream in(std::string(OSKEL_TESTDATA_DIR) + "/testdata/binary-info.plist",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(InfoPlistTest, ReadsTopLevelTextsOfBothFormats) {
  const auto xml = InfoPlist::parse(kXml);
  ASSERT_TRUE(xml);
  EXPECT_EQ(xml->text("CFBundleIdentifier"), "com.kimi.code.desktop");
  EXPECT_EQ(xml->text("CFBundleVersion"), std::nullopt);             // not text
  EXPECT_EQ(xml->text("CFBundleShortVersionString"), std::nullopt);  // only in a nested dictionary
  EXPECT_EQ(xml->text("Missing"), std::nullopt);

  const std::string binary = binaryFixture();
  ASSERT_TRUE(binary.starts_with("bplist00"));
  const auto bin = InfoPlist::parse(binary);
  ASSERT_TRUE(bin);
  EXPECT_EQ(bin->text("CFBundleIdentifier"), "com.deepseek.dsh");
  EXPECT_EQ(bin->text("CFBundleShortVersionString"), "0.2.1");
  EXPECT_EQ(bin->text("LSUIElement"), std::nullopt);
}

TEST(InfoPlistTest, RefusesWhatIsNotADictionaryPlist) {
  // The first three are turned away before the library sees them, as they are empty or open with
  // neither "bplist00" nor "<". The array parses but has the wrong top-level type, and the last
  // two pass the opening check and yield no dictionary.
  const std::string cases[] = {
      "",
      "not a plist",
      "{\"CFBundleIdentifier\":\"x\"}",
      R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)",
      R"(<?xml version="1.0"?><plist version="1.0"><dict><key>a</key>)",
      "bplist00",
  };
  for (const auto& bytes : cases) EXPECT_FALSE(InfoPlist::parse(bytes)) << bytes;
}

TEST(InfoPlistTest, HostileBytesNeverCrash) {
  const std::string binary = binaryFixture();
  // Results are thrown away because a damaged list may still parse; only surviving the call
  // matters.
  for (std::size_t n = 0; n < binary.size(); ++n) (void)InfoPlist::parse(binary.substr(0, n));
  for (const std::string& sample : {binary, kXml}) {
    for (std::size_t at = 0; at < sample.size(); ++at) {
      // The masks flip the lowest bit, the highest bit and all bits: "<" (0x3C) becomes 0x3D, 0xBC
      // and 0xC3.
      for (unsigned char flip : {0x01, 0x80, 0xFF}) {
        std::string bytes = sample;
        bytes[at] = static_cast<char>(bytes[at] ^ flip);
        (void)InfoPlist::parse(bytes);
      }
    }
  }
  std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>";
  // None of the arrays is closed, so the parser meets both deep nesting and a sudden end.
  for (int i = 0; i < 5000; ++i) deep += "<array>";
  (void)InfoPlist::parse(deep);
  SUCCEED();
}

// A string holding a NUL stopped the process inside the library's copying
// reader; it reads up to the NUL.
TEST(InfoPlistTest, ReadsAStringHoldingANul) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>CFBundleIdentifier</key><string>a";
  // Added as a single character, since appending a C string literal would stop at its NUL.
  xml += '\0';
  xml += "b</string></dict></plist>\n";
  auto plist = InfoPlist::parse(xml);
  ASSERT_TRUE(plist);
  EXPECT_EQ(plist->text("CFBundleIdentifier"), "a");
  // So did a key holding one.
  std::string key = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>Odd";
  key += '\0';
  key +=
      "key</key><string>v</string><key>CFBundleIdentifier</key><string>b</string></dict>"
      "</plist>\n";
  auto keyed = InfoPlist::parse(key);
  ASSERT_TRUE(keyed);
  // The odd key comes first, so its neighbour is found only if the lookup gets past it.
  EXPECT_EQ(keyed->text("CFBundleIdentifier"), "b");
}

}  // namespace
}  // namespace oskel::engine
