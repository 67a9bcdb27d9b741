/*
 * Turns a snapshot of agents into the texts of a list: its rows, an optional lead line and an
 * optional footer. The three functions stand alone and keep no state, so they may be called in any
 * order. Texts are looked up during the call, so a change of language needs the calls made again.
 */
#include "settings/logic/agents/agents_list.h"

#include <algorithm>
#include <unordered_set>

#include "common/agents/agent_brands.h"
#include "common/text/ordinal_order.h"
#include "settings/logic/settings_texts.h"

namespace oskel::settings {
namespace {

// Zero and negative counts both read as found; the singular has its own text, and the numbered one
// starts at 2.
std::string statusOf(std::int32_t working) {
  if (working <= 0) return L10n::TextOf("agents.found");
  if (working == 1) return L10n::TextOf("agents.running");
  return Text::Agents::RunningCount(working);
}

}  // namespace

std::vector<AgentsList::Row> AgentsList::Rows(const common::AgentsSnapshot& snapshot) {
  struct Keyed {
    bool Working;
    std::int32_t Order;
    const common::AgentSeen* Agent;
  };
  // Sort keys are worked out once per agent, and the pointers reach into `snapshot`, which must
  // stay unchanged until the rows are built.
  std::vector<Keyed> keyed;
  keyed.reserve(snapshot.Agents.size());
  for (const common::AgentSeen& agent : snapshot.Agents)
    keyed.push_back({agent.Working > 0, common::AgentBrands::Order(agent.Client), &agent});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.Working != b.Working) return a.Working;
    if (a.Order != b.Order) return a.Order < b.Order;
    return common::compareOrdinal(a.Agent->Client, b.Agent->Client) < 0;
  });
  std::vector<Row> rows;
  rows.reserve(keyed.size());
  for (const Keyed& k : keyed)
    rows.push_back({k.Agent->Client, common::AgentBrands::Name(k.Agent->Client),
                    statusOf(k.Agent->Working), k.Working});
  return rows;
}

std::optional<AgentsList::LeadLine> AgentsList::Lead(const common::AgentsSnapshot& snapshot) {
  if (snapshot.EngineUnavailable) return LeadLine{L10n::TextOf("agents.cantLook"), std::nullopt};
  if (snapshot.Agents.empty())
    return LeadLine{L10n::TextOf("agents.none"), L10n::TextOf("agents.noneDetail")};
  return std::nullopt;
}

std::optional<std::string> AgentsList::Footer(const common::AgentsSnapshot& snapshot) {
  if (snapshot.Agents.empty()) return std::nullopt;
  // The views borrow the client strings of `snapshot`, so nothing is copied; the set must not
  // outlive it.
  std::unordered_set<std::string_view> seen;
  seen.reserve(snapshot.Agents.size());
  for (const common::AgentSeen& agent : snapshot.Agents) seen.insert(agent.Client);
  std::vector<std::string> unseen;
  for (const common::AgentBrand& brand : common::AgentBrands::All())
    if (!seen.count(brand.Id)) unseen.emplace_back(brand.Name);
  if (unseen.empty()) return std::nullopt;
  if (unseen.size() == 1) return Text::Agents::AlsoKnowsOne(unseen.front());
  if (unseen.size() <= 3) return Text::Agents::AlsoKnowsFew(L10n::List(unseen));
  // From four unseen brands on, three are named and the rest counted: with four the text ends in 1
  // more, with 45 in 42 more. The names are joined by hand because `L10n::List` is kept for a
  // complete list.
  std::string_view separator = common::L10n::T("list.separator", common::L10n::Current());
  std::string first = unseen[0];
  first += separator;
  first += unseen[1];
  first += separator;
  first += unseen[2];
  return Text::Agents::AlsoKnowsMany(first, static_cast<std::int64_t>(unseen.size()) - 3);
}

}  // namespace oskel::settings
