// The other agents' byte scanners and file readers: DeepSeek and Kimi Code
// records, Kimi's session lock, MiniMax leases, Qoder's manifest and event
// lines, Qwen transcript lines, T3 Code's runtime record, Devin's hook
// records, Vibe's leases, pointers, manifests, session states, journal and
// failure lines. Input: a byte choosing the reader, then its bytes.
// Property: nothing beyond what the sanitizers see; each reader takes any
// bytes and reads only inside them.

#include "engine/sources/deepseek/deepseek_record.h"
#include "engine/sources/devin/devin_hook_evidence.h"
#include "engine/sources/kimi/kimi_code_record.h"
#include "engine/sources/kimi/kimi_code_session_lock.h"
#include "engine/sources/minimax/minimax_leases.h"
#include "engine/sources/qoder/qoder_wire.h"
#include "engine/sources/qwen/qwen_transcript.h"
#include "engine/sources/t3code/t3code_ownership.h"
#include "engine/sources/vibe/vibe_failure_log.h"
#include "engine/sources/vibe/vibe_journal_line.h"
#include "engine/sources/vibe/vibe_session_records.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t choice = in.Byte();
  // The bytes in a buffer of their own size, so that a read past them is seen.
  std::string bytes(in.Rest());
  std::string_view b = bytes;
  const std::string session = "0f8fad5b-d9cb-469f-a165-70867728950e";
  switch (choice % 16) {
    case 0:
      DeepSeekRecord::parse(b, {0, b.size()});
      break;
    case 1:
      KimiCodeRecord::parse(b, {0, b.size()});
      KimiCodeRecord::leadingType(b, {0, b.size()});
      break;
    case 2:
      KimiCodeSessionLock::parse(b, session);
      break;
    case 3:
      MiniMaxOwnerLease::parse(b, "inst-1");
      MiniMaxTurnLeaseOwner::parse(b);
      break;
    case 4:
      QoderManifest::decode(b);
      break;
    case 5:
      QoderEvent::decode(b);
      break;
    case 6: {
      QwenTranscriptCursor cursor;
      QwenTranscriptReader::line(b, cursor, session);
      QwenTranscriptReader::timestamp(b);
      break;
    }
    case 7:
      T3CodeOwnership::RuntimeRecord::parse(b);
      break;
    case 8:
      DevinHookEvidence::parse(b);
      break;
    case 9:
      VibeLease::parse(b, session);
      break;
    case 10:
      if (auto pointer = VibeCurrentPointer::parse(b, session))
        VibeManifest::parse(b, session, *pointer);
      break;
    case 11:
      VibeEnvelope::parseProjectionState(b, session);
      VibeEnvelope::parse(b, {0, b.size()});
      break;
    case 12:
      VibeJournalLine::parse(b.substr(0, std::min<std::size_t>(b.size(), 512)), b, true);
      break;
    case 13:
      VibeFailureLog::parse(b);
      break;
    default:
      VibeManifest::parse(b, session, VibeCurrentPointer{});
      break;
  }
  return 0;
}
