#pragma once
// Follows one Vibe session's folder across scans: notices when the pointer
// names a new snapshot generation, loads that generation part by part (the
// load may span scans when the budget runs out), switches to it only once
// every part is loaded, and feeds its journal to the journal reader, whose
// fold becomes the session's state.

#include <optional>
#include <string>
#include <variant>

#include "engine/core/access/runtime_file_stamp.h"
#include "engine/sources/vibe/vibe_journal_reader.h"
#include "engine/sources/vibe/vibe_runtime_state_scan.h"
#include "engine/sources/vibe/vibe_scan_budget.h"
#include "engine/sources/vibe/vibe_session_records.h"

namespace oskel::engine {

class VibeSessionStore {
 public:
  struct Outcome {
    enum class Kind { failed, fold, gap, none };
    Kind kind = Kind::none;
    bool journal = false;                 // failed: the journal is the file
    std::optional<VibeSessionFold> fold;  // fold
    bool operator==(const Outcome&) const = default;

    static Outcome failed(bool journalFile) {
      return Outcome{Kind::failed, journalFile, std::nullopt};
    }
    static Outcome folded(VibeSessionFold f) { return Outcome{Kind::fold, false, std::move(f)}; }
    static Outcome gap() { return Outcome{Kind::gap, false, std::nullopt}; }
    static Outcome none() { return Outcome{Kind::none, false, std::nullopt}; }
  };

  explicit VibeSessionStore(std::string sessionID) : sessionID(std::move(sessionID)) {}

  // `root`: the session root, ".vibe/logs/session" under the home folder.
  Outcome refresh(const std::string& root, VibeJournalReader& reader, VibeScanBudget& budget);

  std::string sessionID;
  std::optional<RuntimeFileStamp> pointerStamp;
  std::optional<VibeCurrentPointer> pointer;
  std::optional<VibeManifest> manifest;
  std::optional<VibeEnvelope> seed;
  std::optional<VibeRuntimeFacts::Identity> identity;
  std::optional<VibeSessionFold::Callbacks> callbacks;
  std::optional<RuntimeFileStamp> loadingStamp;
  std::optional<VibeCurrentPointer> loading;
  std::optional<VibeManifest> loadingManifest;
  std::optional<VibeEnvelope> loadingSeed;
  VibeRuntimeStateScan runtimeScan;
  std::optional<std::string> journalPath;

 private:
  void reset();
  void forgetJournal(VibeJournalReader& reader);
};

}  // namespace oskel::engine
