// The island's small list files: the agents the engine last reported
// (agents.json), the agent brands seen so far (agents-seen.json) and the
// pack catalogue's texts. Input: a byte choosing the file, then its bytes.
// Properties: brands read back are valid brand ids, at most the limit, each
// last seen no earlier than first seen.

#include "base/scratch_folder.h"
#include "common/agents/agents_ledger.h"
#include "common/link/agents_seen.h"
#include "common/packs/pack_catalogue.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::common;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static base::testing::ScratchFolder folder("oskel-fuzz-lists-");
  fuzz::FuzzInput in(data, size);
  std::uint8_t choice = in.Byte();
  std::string text(in.Rest());
  switch (choice % 3) {
    case 0:
      AgentsSnapshot::Parse(text);
      break;
    case 1: {
      folder.write(AgentsSeen::kFileName, text);
      AgentsSeen seen(folder.path());
      auto brands = seen.Brands();
      fuzz::Check(brands.size() <= AgentsSeen::kMaxBrands, "no more brands than the limit");
      for (const auto& b : brands) {
        fuzz::Check(AgentsSeen::IsBrandId(b.Id), "a brand id is valid");
        fuzz::Check(!(b.LastSeen < b.FirstSeen), "last seen no earlier than first seen");
      }
      break;
    }
    default:
      try {
        PackCatalogue::Parse(text, "{}", {{"gradient", text}});
      } catch (const std::invalid_argument&) {
      }
      PackCatalogue::CharacterCount(text);
      break;
  }
  return 0;
}
