/*
 * Checks the catalogue's data more than its code: sizes, order, uniqueness and spelling rules that
 * the lookups and the detection code build on. The tests work on the real static lists, so adding
 * or moving a brand means updating the counts and positions here. The last test hands the index
 * builder a list with a repeated kind and expects the process to end.
 */
#include "engine/core/detection/agent_brand_catalog.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/core/detection/known_agent_rows.h"

namespace oskel::engine {
namespace {

using K = AgentKind;

// The cast keeps bytes from 0x80 up from turning negative where char is signed, which would let
// them pass the first test. Digits, punctuation and the empty string pass.
bool lowerAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && !(b >= 'A' && b <= 'Z');
  });
}

// 48 is the upper limit for a name; the longest one now in the rows is pinned at 40 further down.
bool lowerAsciiName(const std::string& s) {
  return !s.empty() && s.size() <= 48 && lowerAscii(s);
}

// The size test rejects "/" and "//". Without it a single slash would count as both the first and
// the last character.
bool lowerAsciiFragment(const std::string& s) {
  return s.size() >= 3 && s.front() == '/' && s.back() == '/' && lowerAscii(s);
}

// One guard over the whole catalogue: counts, every kind once, and the
// rules the names, labels and colours follow.
TEST(AgentBrandCatalog, Invariants) {
  const auto& all = AgentBrandCatalog::all();
  // 6 fixed brands, 22 from the known agent rows and 33 inventory-only ones.
  ASSERT_EQ(all.size(), 61u);
  EXPECT_EQ(all[0].id, "claude");
  // Index 6 is the first derived row and index 27 the last, as 6 + 22 - 1 = 27.
  EXPECT_EQ(all[6].id, "gemini");
  EXPECT_EQ(all[27].id, "qoder");
  EXPECT_EQ(all.back().id, "lobsterai");

  std::set<std::string> ids;
  std::map<AgentKind, int> kinds;
  std::set<std::string> labels;
  int withoutKind = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const AgentBrand& b = all[i];
    EXPECT_TRUE(ids.insert(b.id).second) << b.id;
    EXPECT_TRUE(labels.insert(b.label).second) << b.label;
    EXPECT_EQ(b.label.size(), 2u) << b.id;
    EXPECT_EQ(b.hueHex.size(), 6u) << b.id;
    // Digits pass because they are hexadecimal and not lower case; "8e8e93" would fail on its
    // letters.
    for (char c : b.hueHex)
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << b.id;
    if (b.kind) {
      ++kinds[*b.kind];
      EXPECT_EQ(b.id, toString(*b.kind));
    } else {
      ++withoutKind;
      EXPECT_EQ(b.support, AgentSupportLevel::notYet) << b.id;
    }
    if (i >= 6) {
      EXPECT_EQ(b.hueHex, AgentBrandCatalog::neutralHue) << b.id;
    }
    // Indexes 0 to 4 are `full`. Index 5, the `unknown` brand, and brands without a kind are
    // `notYet`, and the others are `detected`.
    const AgentSupportLevel expected = i < 5 ? AgentSupportLevel::full
                                       : (i == 5 || !b.kind.has_value())
                                           ? AgentSupportLevel::notYet
                                           : AgentSupportLevel::detected;
    EXPECT_EQ(b.support, expected) << b.id;
  }
  // 61 brands less these 11 leaves 50 that have a kind.
  EXPECT_EQ(withoutKind, 11);
  EXPECT_EQ(kinds.size(), kAgentKindCount);
  // Indexing the map adds a zero for a kind that has no brand, so a gap is reported here with its
  // name.
  for (K kind : allAgentKinds()) EXPECT_EQ(kinds[kind], 1) << toString(kind);
}

TEST(AgentBrandCatalog, KnownAgentRows) {
  const auto& rows = AgentBrandCatalog::l1();
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows.front().recognition.kind, K::gemini);
  EXPECT_EQ(rows.back().recognition.kind, K::qoder);
  std::set<std::string> labels;
  std::vector<std::string> yargs;
  std::vector<std::string> pythonOnly;
  std::vector<std::string> promptMarkers;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BrandRecognition& r = rows[i].recognition;
    if (i > 0) {
      // Strict order also proves that no two rows share a kind.
      EXPECT_LT(rows[i - 1].recognition.kind, r.kind);  // strictly rising
    }
    // This kind has its brand among the inventory-only entries, so a row for it would give the
    // kind two brands.
    EXPECT_NE(r.kind, K::t3code);
    EXPECT_TRUE(labels.insert(rows[i].label).second);
    for (const auto* list : {&r.names, &r.genericNames, &r.serverNames}) {
      for (const std::string& n : *list) {
        EXPECT_TRUE(lowerAsciiName(n)) << n;
        longest = std::max(longest, n.size());
      }
    }
    for (const auto* map : {&r.packages, &r.serverPackages}) {
      for (const auto& [key, entries] : *map) EXPECT_TRUE(lowerAsciiFragment(key)) << key;
    }
    for (const std::string& m : r.installMarkers) EXPECT_TRUE(lowerAsciiFragment(m)) << m;
    if (r.yargs) yargs.push_back(rows[i].name);
    if (r.pythonScriptsOnly) pythonOnly.push_back(rows[i].name);
    for (const ArgvMarker& m : r.headless) {
      if (m.kind == ArgvMarker::Case::positionalPrompt) promptMarkers.push_back(rows[i].name);
    }
  }
  EXPECT_EQ(longest, 40u);
  EXPECT_EQ(yargs, (std::vector<std::string>{"Gemini CLI", "Qwen Code"}));
  EXPECT_EQ(pythonOnly, (std::vector<std::string>{"Kimi"}));
  EXPECT_EQ(promptMarkers, (std::vector<std::string>{"Qwen Code"}));
  // Row 1 is Qwen Code, the one rule that reads a bare prompt as a headless run.
  EXPECT_EQ(rows[1].recognition.headless.back().kind, ArgvMarker::Case::positionalPrompt);

  // Rows that give no helper flags of their own take the default set.
  const TextSet defaults{"-h", "--help", "--version"};
  for (K kind : {K::grok, K::pi, K::commandcode, K::qoder}) {
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const auto& e) { return e.recognition.kind == kind; });
    EXPECT_EQ(row->recognition.helperFlags, defaults) << toString(kind);
  }
}

TEST(AgentBrandCatalog, DerivedListsAndLookups) {
  EXPECT_EQ(AgentBrandCatalog::l1Brands().size(), 22u);
  EXPECT_EQ(AgentBrandCatalog::recognitions().size(), 22u);
  const auto& detected = AgentBrandCatalog::detectedKinds();
  // 22 kinds come from the rows and 22 from the inventory-only entries.
  ASSERT_EQ(detected.size(), 44u);
  EXPECT_EQ(detected.front(), K::gemini);
  EXPECT_EQ(detected.back(), K::lobsterai);
  for (K fixed : {K::claude, K::codex, K::devin, K::opencode, K::pipeline, K::unknown}) {
    EXPECT_EQ(std::count(detected.begin(), detected.end(), fixed), 0);
  }

  // The kind leads to the command line product; the desktop app is reachable only through the id
  // "cursor-ide", checked below.
  EXPECT_EQ(AgentBrandCatalog::brand(K::cursor).displayName, "Cursor CLI");
  EXPECT_EQ(AgentBrandCatalog::brand(K::cursor).label, "CA");
  EXPECT_EQ(AgentBrandCatalog::brand("Claude"), nullptr);
  ASSERT_NE(AgentBrandCatalog::brand("claude"), nullptr);
  // Comparing addresses shows that the lookup returns the catalogue's own element and not a copy.
  EXPECT_EQ(AgentBrandCatalog::brand("claude"), &AgentBrandCatalog::all()[0]);
  EXPECT_EQ(AgentBrandCatalog::brand("cursor-ide")->kind, std::nullopt);

  // The Windows package shapes are merged into the rules, not into the rows.
  const auto vibe = std::find_if(AgentBrandCatalog::recognitions().begin(),
                                 AgentBrandCatalog::recognitions().end(),
                                 [](const BrandRecognition& r) { return r.kind == K::vibe; });
  EXPECT_EQ(vibe->packages.at("/mistral-vibe/"),
            (TextList{"bin/vibe", "*/libexec/bin/vibe", "scripts/vibe"}));
}

TEST(AgentBrandCatalog, SupportLevelText) {
  EXPECT_EQ(parseAgentSupportLevel("notYet"), AgentSupportLevel::notYet);
  EXPECT_EQ(parseAgentSupportLevel("NotYet"), std::nullopt);
  EXPECT_EQ(toJson(AgentSupportLevel::detected), Json("detected"));
}

// The copied catalogue already holds gemini at index 6, so the added brand repeats its kind.
// EXPECT_DEATH runs the call in a child process and looks for the message in its error output.
TEST(AgentBrandCatalogDeathTest, SecondBrandOfAKindStopsTheProgram) {
  std::vector<AgentBrand> brands = AgentBrandCatalog::all();
  brands.push_back(AgentBrand{.id = "gemini-2", .kind = K::gemini});
  EXPECT_DEATH(AgentBrandCatalog::indexByKind(brands), "two brands of kind gemini");
}

}  // namespace
}  // namespace oskel::engine
