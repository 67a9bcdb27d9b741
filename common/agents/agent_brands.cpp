/*
 * Answers lookups from one constant table in which a row's position is also its rank. Order and
 * Name both scan from the front and compare identifiers exactly, so they agree on which row an
 * identifier means. Neither fails on an unknown identifier: one gives a rank behind every row, the
 * other hands the identifier back.
 */
#include "common/agents/agent_brands.h"

namespace oskel::common {
namespace {

// Moving a row changes what Order returns. The size is repeated in the type of All(); with fewer
// rows than 47 the rest would be blank, and an empty identifier would match the first of them.
constexpr std::array<AgentBrand, 47> kBrands{{
    {"claude", "Claude Code"},
    {"codex", "Codex"},
    {"devin", "Devin"},
    {"opencode", "OpenCode"},
    {"gemini", "Gemini CLI"},
    {"qwen", "Qwen Code"},
    {"kimi", "Kimi"},
    {"cursor", "Cursor CLI"},
    {"copilot", "Copilot CLI"},
    {"droid", "Droid"},
    {"grok", "Grok Build"},
    {"amp", "Amp"},
    {"omp", "Oh My Pi"},
    {"vibe", "Mistral Vibe"},
    {"crush", "Crush"},
    {"goose", "Goose"},
    {"kiro", "Kiro CLI"},
    {"aider", "Aider"},
    {"hermes", "Hermes"},
    {"auggie", "Auggie"},
    {"deepseek", "DeepSeek Harness"},
    {"codewhale", "Codewhale"},
    {"minimax", "MiniMax Code"},
    {"pi", "Pi"},
    {"commandcode", "Command Code"},
    {"qoder", "Qoder"},
    {"qoderwork", "QoderWork"},
    {"qwenwork", "QwenWork"},
    {"workbuddy", "WorkBuddy"},
    {"lingma", "Lingma"},
    {"codebuddy", "CodeBuddy"},
    {"kilo", "Kilo Code"},
    {"cline", "Cline"},
    {"antigravity", "Antigravity"},
    {"amazonq", "Amazon Q"},
    {"junie", "Junie"},
    {"zulu", "Zulu"},
    {"stepcode", "Step Code"},
    {"cindy", "Cindy"},
    {"trae", "Trae"},
    {"warp", "Warp"},
    {"zcode", "ZCode"},
    {"mimo", "MiMo Code"},
    {"muse", "Muse Code"},
    {"poolside", "Poolside"},
    {"codearts", "CodeArts"},
    {"lobsterai", "LobsterAI"},
}};

}  // namespace

const std::array<AgentBrand, 47>& AgentBrands::All() {
  return kBrands;
}

std::int32_t AgentBrands::Order(std::string_view id) {
  for (std::size_t i = 0; i < kBrands.size(); ++i) {
    if (kBrands[i].Id == id) return static_cast<std::int32_t>(i);
  }
  // The largest 32-bit value, so unknown products sort after the known ones.
  return kUnknown;
}

std::string AgentBrands::Name(std::string_view id) {
  for (const AgentBrand& brand : kBrands)
    if (brand.Id == id) return std::string(brand.Name);
  return std::string(id);
}

}  // namespace oskel::common
