/*
 * Builds one constant list of agent products and answers lookups on it by kind and by id. The list
 * is joined once from a hand-written head, the brands derived from the known agent rows, and a
 * hand-written tail that brings no recognition rules. The same rows also yield the recognition
 * rules, in the same order, so a rule index is also a row index. The shared lists are
 * function-local statics built on first use. The kind index holds pointers into the joined list,
 * so that list must not change once it is built.
 */
#include "engine/core/detection/agent_brand_catalog.h"

#include "engine/core/detection/detection_fault.h"
#include "engine/core/detection/known_agent_rows.h"
#include "engine/core/detection/windows_process_shape.h"

namespace oskel::engine {
namespace {

using K = AgentKind;
using S = AgentSupportLevel;

// One table serves writing, parsing and JSON, so changing a text here changes both what is written
// and what is accepted. A new enum value needs a row here and a larger array size.
constexpr std::array<base::EnumText<AgentSupportLevel>, 3> kSupportTexts{{
    {S::full, "full"},
    {S::detected, "detected"},
    {S::notYet, "notYet"},
}};

}  // namespace

std::string_view toString(AgentSupportLevel level) {
  return base::enumToText(level, kSupportTexts);
}
// Case counts: "notYet" is read, while "NotYet" gives an empty optional.
std::optional<AgentSupportLevel> parseAgentSupportLevel(std::string_view text) {
  return base::enumFromText(text, kSupportTexts);
}
Json toJson(AgentSupportLevel level) {
  return Json(std::string(toString(level)));
}
void fromJson(const Json& j, AgentSupportLevel& out) {
  out = base::enumFromJson(j, kSupportTexts, "support level");
}

namespace AgentBrandCatalog {
namespace {

// The list builders below copy this string into their brands, so they must first run after this
// file's globals are initialised.
const std::string hue(neutralHue);

// The positions matter to the tests: the first five brands are `full`, `unknown` sits at index 5,
// and the derived rows start at index 6. The `unknown` entry has to stay, because brand(AgentKind)
// falls back on it for a kind that has no brand.
std::vector<AgentBrand> fixedBrands() {
  // clang-format off
  return {
      {"claude",   K::claude,   "Claude",   "CL", "D97757", S::full,
       {.binNames = {"claude"}, .npmPackages = {"@anthropic-ai/claude-code"},
        .cliPaths = {".local/share/claude/versions"}, .dataDirs = {".claude"}}},
      {"codex",    K::codex,    "Codex",    "CX", "8FD3C7", S::full,
       {.binNames = {"codex"}, .npmPackages = {"@openai/codex"}, .dataDirs = {".codex"}}},
      {"devin",    K::devin,    "Devin",    "DV", "5B8DEF", S::full,
       {.binNames = {"devin"}, .cliPaths = {".local/share/devin/cli/_versions"},
        .dataDirs = {".local/share/devin"}}},
      {"opencode", K::opencode, "OpenCode", "OC", "B48CF2", S::full,
       {.binNames = {"opencode"}, .npmPackages = {"opencode-ai"}, .appBundles = {"OpenCode.app"},
        .dataDirs = {".local/share/opencode", ".opencode"}}},
      {"pipeline", K::pipeline, "Pipeline", "PL", "9AA5B1", S::full,    {}},
      {"unknown",  K::unknown,  "Unknown",  "??", "8B919C", S::notYet,  {}},
  };
  // clang-format on
}

// An entry with a kind is `detected`, one without is `notYet`. A kind used here must not repeat a
// fixed brand or a known agent row, or indexByKind stops the program. The Cursor app therefore
// carries its own id and no kind, since K::cursor belongs to the row shown as "Cursor CLI".
// Entries without a kind can be looked up only by id. Adding an entry here adds no recognition
// rule, because those come from the rows alone.
std::vector<AgentBrand> inventoryOnly() {
  const std::optional<AgentKind> none;
  // clang-format off
  return {
      {"cursor-ide",      none,           "Cursor",              "CU", hue, S::notYet,
       {.appBundles = {"Cursor.app"}, .dataDirs = {"Library/Application Support/Cursor"}}},
      {"windsurf",        none,           "Windsurf",            "WS", hue, S::notYet,
       {.appBundles = {"Devin.app", "Windsurf.app", "Devin - Next.app"}, .dataDirs = {".codeium/windsurf"}}},
      {"antigravity",     K::antigravity, "Antigravity",         "AG", hue, S::detected,
       {.binNames = {"agy"}, .appBundles = {"Antigravity.app", "Antigravity IDE.app"},
        .dataDirs = {".gemini/antigravity", ".gemini/antigravity-ide", ".gemini/antigravity-cli"}}},
      {"zed",             none,           "Zed",                 "ZD", hue, S::notYet,
       {.appBundles = {"Zed.app", "Zed Preview.app", "Zed Nightly.app"},
        .dataDirs = {"Library/Application Support/Zed"}}},
      // The Cline extension's marketplace prefix (its publisher's identifier,
      // then ".claude-dev-") is not recorded, so its folders are not looked for.
      {"cline",           K::cline,       "Cline",               "CN", hue, S::detected,
       {.dataDirs = {".cline"}}},
      {"roo",             none,           "Roo Code",            "RO", hue, S::notYet,
       {.extensionPrefixes = {"rooveterinaryinc.roo-cline-"}, .dataDirs = {".roo"}}},
      {"kilo",            K::kilo,        "Kilo Code",           "KI", hue, S::detected,
       {.extensionPrefixes = {"kilocode.kilo-code-"}, .dataDirs = {".config/kilo", ".local/share/kilo"}}},
      {"copilot-chat",    none,           "Copilot Chat",        "CH", hue, S::notYet,
       {.extensionPrefixes = {"github.copilot-chat-", "github.copilot-"}}},
      {"continue",        none,           "Continue",            "CT", hue, S::notYet,
       {.extensionPrefixes = {"continue.continue-"}, .dataDirs = {".continue"}}},
      {"augment",         none,           "Augment",             "AT", hue, S::notYet,
       {.extensionPrefixes = {"augment.vscode-augment-"}}},
      {"kimi-vscode",     none,           "Kimi Code (VS Code)", "KV", hue, S::notYet,
       {.extensionPrefixes = {"moonshot-ai.kimi-code-"}}},
      {"codebuddy",       K::codebuddy,   "CodeBuddy",           "CB", hue, S::detected,
       {.appBundles = {"CodeBuddy.app", "CodeBuddy CN.app"}, .dataDirs = {".codebuddy", ".codebuddycn"}}},
      {"trae",            K::trae,        "Trae",                "TR", hue, S::detected,
       {.appBundles = {"Trae.app", "Trae CN.app"}, .dataDirs = {".trae", ".trae-cn"}}},
      {"warp",            K::warp,        "Warp",                "WP", hue, S::detected,
       {.appBundles = {"Warp.app", "WarpPreview.app"}, .dataDirs = {".warp"}}},
      {"zcode",           K::zcode,       "ZCode",               "ZC", hue, S::detected,
       {.appBundles = {"ZCode.app"}, .dataDirs = {".zcode"}}},
      {"mimo",            K::mimo,        "MiMo Code",           "MI", hue, S::detected,
       {.binNames = {"mimo"}, .dataDirs = {".config/mimocode", "Library/Application Support/mimocode"}}},
      {"gajae",           none,           "Gajae Code",          "GJ", hue, S::notYet,
       {.binNames = {"gjc"}, .appBundles = {"Gajae Code App.app"}, .dataDirs = {".gjc"}}},
      {"claude-desktop",  none,           "Claude desktop",      "CD", hue, S::notYet,
       {.appBundles = {"Claude.app"}, .dataDirs = {"Library/Application Support/Claude"}}},
      {"chatgpt-desktop", none,           "ChatGPT desktop",     "GP", hue, S::notYet,
       {.appBundles = {"ChatGPT.app"}, .dataDirs = {"Library/Application Support/Codex"}}},
      {"qwenwork",        K::qwenwork,    "QwenWork",            "QK", hue, S::detected,
       {.appBundles = {"QwenWorkCN.app"}}},
      {"qoderwork",       K::qoderwork,   "QoderWork",           "QR", hue, S::detected,
       {.appBundles = {"QoderWork.app", "QoderWork CN.app"}, .dataDirs = {".qoderwork"}}},
      {"t3code",          K::t3code,      "T3 Code",             "T3", hue, S::detected,
       {.appBundles = {"T3 Code*"}, .dataDirs = {".t3"}}},
      {"workbuddy",       K::workbuddy,   "WorkBuddy",           "WB", hue, S::detected,
       {.appBundles = {"WorkBuddy.app"}, .dataDirs = {".workbuddy"}}},
      {"lingma",          K::lingma,      "Lingma",              "LM", hue, S::detected,
       {.dataDirs = {".lingma"}}},
      {"amazonq",         K::amazonq,     "Amazon Q",            "AQ", hue, S::detected,
       {.extensionPrefixes = {"amazonwebservices.amazon-q-vscode-"}}},
      {"junie",           K::junie,       "Junie",               "JN", hue, S::detected,
       {.dataDirs = {".local/share/junie"}}},
      {"zulu",            K::zulu,        "Zulu",                "ZU", hue, S::detected,
       {.npmPackages = {"@comate/zulu"}}},
      {"stepcode",        K::stepcode,    "Step Code",           "SC", hue, S::detected, {}},
      {"cindy",           K::cindy,       "Cindy",               "CY", hue, S::detected, {}},
      {"muse",            K::muse,        "Muse Code",           "MU", hue, S::detected, {}},
      {"poolside",        K::poolside,    "Poolside",            "PS", hue, S::detected, {}},
      {"codearts",        K::codearts,    "CodeArts",            "CS", hue, S::detected, {}},
      {"lobsterai",       K::lobsterai,   "LobsterAI",           "LB", hue, S::detected, {}},
  };
  // clang-format on
}

// The id is the text of the kind, so the two cannot drift apart for these brands. Colour and
// support level are fixed here for all rows instead of being read from the row.
std::vector<AgentBrand> deriveL1Brands() {
  std::vector<AgentBrand> brands;
  for (const L1Entry& row : l1()) {
    const AgentKind kind = row.recognition.kind;
    brands.push_back(
        {std::string(toString(kind)), kind, row.name, row.label, hue, S::detected, row.inventory});
  }
  return brands;
}

// The rules are copied out of the rows before the Windows shapes are added, so l1() itself stays
// unchanged. The order has to survive this step, because a hit refers to its rule by position in
// the list.
std::vector<BrandRecognition> deriveRecognitions() {
  std::vector<BrandRecognition> rules;
  for (const L1Entry& row : l1()) rules.push_back(row.recognition);
  return WindowsProcessShape::adding(std::move(rules));
}

// The index is built on the first lookup by kind, so a duplicate kind stops the program at that
// moment and not at start-up. Its pointers stay valid because all() returns a static vector that
// is never modified.
const std::map<AgentKind, const AgentBrand*>& byKind() {
  static const std::map<AgentKind, const AgentBrand*> index = indexByKind(all());
  return index;
}

}  // namespace

// all() copies these brands, so an element here equals its twin in all() but has a different
// address.
const std::vector<AgentBrand>& l1Brands() {
  static const std::vector<AgentBrand> brands = deriveL1Brands();
  return brands;
}

const std::vector<AgentBrand>& all() {
  // The 6 fixed brands land at 0 to 5, the 22 derived ones at 6 to 27 and the 33 inventory-only
  // ones at 28 to 60. The lambda runs once, and threads that arrive during the first call wait for
  // it to finish.
  static const std::vector<AgentBrand> brands = [] {
    std::vector<AgentBrand> list = fixedBrands();
    list.insert(list.end(), l1Brands().begin(), l1Brands().end());
    // Held in a local because both iterators must come from the same vector; calling the function
    // twice would mix two.
    const std::vector<AgentBrand> rest = inventoryOnly();
    list.insert(list.end(), rest.begin(), rest.end());
    return list;
  }();
  return brands;
}

const std::vector<BrandRecognition>& recognitions() {
  static const std::vector<BrandRecognition> rules = deriveRecognitions();
  return rules;
}

const std::vector<AgentKind>& detectedKinds() {
  static const std::vector<AgentKind> kinds = [] {
    std::vector<AgentKind> list;
    for (const AgentBrand& b : all()) {
      // The support test leaves out the six fixed brands, which are `full` or `notYet`. The kind
      // is checked before it is read because a brand may have none.
      if (b.support == S::detected && b.kind) list.push_back(*b.kind);
    }
    return list;
  }();
  return kinds;
}

// The map stores addresses of the caller's elements, so the vector must outlive the map and must
// not grow or be reordered meanwhile; a temporary would leave dangling pointers. Brands without a
// kind are skipped and so never clash.
std::map<AgentKind, const AgentBrand*> indexByKind(const std::vector<AgentBrand>& brands) {
  std::map<AgentKind, const AgentBrand*> index;
  for (const AgentBrand& b : brands) {
    if (!b.kind) continue;
    // emplace keeps the first entry and returns false for a second one with the same key.
    if (!index.emplace(*b.kind, &b).second)
      detectionDataFault("two brands of kind " + std::string(toString(*b.kind)));
  }
  return index;
}

const AgentBrand& brand(AgentKind kind) {
  const auto& index = byKind();
  auto found = index.find(kind);
  if (found == index.end()) found = index.find(K::unknown);
  // Reached only when the `unknown` brand itself is missing. The dereference below relies on this
  // call not returning.
  if (found == index.end()) detectionDataFault("no brand for the unknown kind");
  return *found->second;
}

// A linear scan that respects case, so "claude" is found and "Claude" is not. The result is null
// for an id outside the catalogue; otherwise it points into all() and stays valid for the rest of
// the run.
const AgentBrand* brand(std::string_view id) {
  for (const AgentBrand& b : all()) {
    if (b.id == id) return &b;
  }
  return nullptr;
}

}  // namespace AgentBrandCatalog
}  // namespace oskel::engine
