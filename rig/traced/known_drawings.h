#pragma once
// The drawings one process has read, each read and judged once and found
// again by what its file holds (a SHA-256 digest of its bytes), not by its
// name: a pack's characters come back to the same few clips every few
// seconds, every program that shows a pack reads the same files, and a pack
// may hold one costly file under hundreds of names. A file refused when it
// was read is refused again with the same words, unread; a parsed one is
// shared by every reader while it is kept. Whoever asks, on whichever
// thread, the drawing check and the characters of every rig context alike.

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "rig/traced/performance.h"
#include "rig/traced/rig_error.h"
#include "rig/traced/scene_memory.h"

namespace oskel::rig::traced {

class KnownDrawings {
 public:
  // The parsed drawings kept: the latest used first, at most this many and
  // at most this many bytes of parsed documents (the built-in drawings parse
  // to tens of kilobytes each), which hold from the process's account
  // beside its scenes, a third of it at most; the oldest go first. Any one
  // document fits (it keeps no more than `Performance::kDocumentShare`).
  static constexpr std::size_t kKept = 48;
  static constexpr std::size_t kKeptBytes = Performance::kDocumentShare;
  // How many refusals are kept, each a few hundred bytes, so that a shelf of
  // many broken files grows nothing without bound; the oldest go first.
  static constexpr std::size_t kRefusals = 512;

  // Reading from `memory`, keeping parsed drawings of `keptBytes` at most.
  explicit KnownDrawings(SceneMemory& memory = SceneMemory::Process(),
                         std::size_t keptBytes = kKeptBytes);
  KnownDrawings(const KnownDrawings&) = delete;
  KnownDrawings& operator=(const KnownDrawings&) = delete;

  // The drawings of this process, read from its account; never destroyed.
  static KnownDrawings& Process();

  // What a file's bytes are known by.
  static std::string Digest(std::string_view bytes);

  // The performance a file's bytes (a raw DEFLATE stream) hold: read
  // (`Performance::Load`) when they are not known, else found again. Throws
  // what the read threw, and again, unread, for the same bytes later: a
  // `BudgetError` as one, every other `RigError` with its kind and words. A
  // read over its processor budget is refused so only when the read before
  // it of the same bytes overran too (one may be the machine's: the asker
  // reads again at once, and that read decides). A
  // read stopped at its thread's end (`gfx::WorkEnded`) or refused for the
  // room others hold now (`RoomHeldError`) is no verdict: the next ask reads
  // the file again. Two threads that ask for the same bytes at once may each
  // read them.
  std::shared_ptr<const Performance> Read(std::string_view bytes);
  std::shared_ptr<const Performance> Read(std::string_view bytes, const std::string& digest);

  // How many reads were made (asks that found nothing known), and the
  // bytes of the parsed documents kept, which they hold from the account.
  std::size_t Reads() const;
  std::size_t KeptBytes() const;

  // Lets go of every parsed drawing kept (those in use live on with their
  // users; refusals stay); whether any was kept. What is kept read gives way
  // to what is shown: a read here, and a scene built where one is refused
  // for the room others hold, let go and try once more.
  bool LetGo();
  // `build()`, and once more after `LetGo` when it is refused for the room
  // others hold and something was kept.
  template <class Build>
  auto GivingWay(Build&& build) {
    try {
      return build();
    } catch (const RoomHeldError&) {
      if (!LetGo()) throw;
    }
    return build();
  }
  // `GivingWay` of the process's kept drawings.
  template <class Build>
  static auto WithRoom(Build&& build) {
    return Process().GivingWay(std::forward<Build>(build));
  }

 private:
  struct Refusal {
    RigError::Kind Kind;
    std::string Words;
    bool Budget = false;
  };
  struct Kept {
    std::string Digest;
    std::shared_ptr<const Performance> Parsed;
  };
  void KeepParsed(const std::string& digest, std::shared_ptr<const Performance> parsed);
  void KeepRefusal(const std::string& digest, Refusal refusal);
  // Whether the read before of these bytes overran its budget too; this
  // overrun is noted when not.
  bool OverranOnce(const std::string& digest);

  SceneMemory& memory_;
  const std::size_t keptBytes_;
  mutable std::mutex lock_;
  std::list<Kept> parsed_;  // the latest used first
  std::map<std::string, std::list<Kept>::iterator, std::less<>> parsedByDigest_;
  std::size_t parsedBytes_ = 0;
  std::list<std::string> refusalOrder_;  // the oldest first
  std::map<std::string, Refusal, std::less<>> refusals_;
  std::set<std::string> overranOnce_;  // digests whose last read overran
  std::size_t reads_ = 0;
};

}  // namespace oskel::rig::traced
