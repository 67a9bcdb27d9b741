// The engine's records in their JSON form, as its state files and its peers
// hand them over. Input: a byte choosing the record, then its JSON.
// Property: a record read writes JSON that reads back as the same record
// and writes the same bytes again.

#include "engine/core/history/history_completion.h"
#include "engine/core/history/history_day_summary.h"
#include "engine/core/model/agent_observation.h"
#include "engine/core/model/fleet_snapshot.h"
#include "engine/core/model/panel_snapshot.h"
#include "engine/core/model/task_details.h"
#include "engine/core/model/token_analytics.h"
#include "engine/core/model/token_records.h"
#include "engine/core/model/token_run_spans.h"
#include "engine/core/model/usage_limits.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;
using fuzz::CheckRecordRoundTrip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t choice = in.Byte();
  std::string_view text = in.Rest();
  switch (choice % 12) {
    case 0:
      CheckRecordRoundTrip<FleetSnapshot>(text);
      break;
    case 1:
      CheckRecordRoundTrip<PanelSnapshot>(text);
      break;
    case 2:
      CheckRecordRoundTrip<ObservedRunFacts>(text);
      break;
    case 3:
      CheckRecordRoundTrip<TokenRecordSnapshot>(text);
      break;
    case 4:
      CheckRecordRoundTrip<TokenAnalyticsBucketList>(text);
      break;
    case 5:
      CheckRecordRoundTrip<AgentTaskDetails>(text);
      break;
    case 6:
      CheckRecordRoundTrip<TokenRunFigures>(text);
      break;
    case 7:
      CheckRecordRoundTrip<LimitAccount>(text);
      break;
    case 8:
      CheckRecordRoundTrip<HistoryDaySummary>(text);
      break;
    case 9:
      CheckRecordRoundTrip<HistoryCompatibilityFigure>(text);
      break;
    case 10:
      CheckRecordRoundTrip<CompletedAgentTask>(text);
      break;
    default: {
      // The two older forms the history imports.
      auto entry = base::parseJson(text, fuzz::kRecordLimits);
      if (!entry) break;
      try {
        auto archived = HistoryCompletion::fromArchive(*entry);
        auto finished = HistoryCompletion::fromFinished(*entry);
        archived.merging(finished);
        archived.span();
      } catch (const base::JsonDecodeError&) {
      }
      break;
    }
  }
  return 0;
}
