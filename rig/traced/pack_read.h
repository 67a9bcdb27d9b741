#pragma once
// What reading one of a pack's files takes, told as it is taken. Pack files
// come from outside, and what reading one costs is not what its parsed
// document keeps: a few kilobytes of DEFLATE inflate to megabytes of text,
// the parser keeps buffers of its own as it reads, and white space keeps
// nothing at all and still takes its time. So a read charges every byte it
// takes to the process's account as it takes it (the file's bytes, the
// inflated text as it grows, the decompressor's state, the parser's buffers,
// and what the reader keeps of it), times the whole read on its thread's
// processor clock against the build budget (`gfx::kBuildSeconds`), and
// looks at the end its program asks (`gfx::StopDrawingWhen`) inside the
// inflate and between any `kLookEvery` bytes of what it inflates and
// parses, whatever they hold. A pack's performances, its descriptor and its
// catalogue are each read through one.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/json.h"
#include "rig/gfx/work_limit.h"
#include "rig/traced/rig_error.h"
#include "rig/traced/scene_memory.h"

namespace oskel::rig::traced {

class PackRead {
 public:
  // How much of a stream is inflated, and of a text parsed, between looks
  // at the end and the clock.
  static constexpr std::size_t kLookEvery = 256 * 1024;

  // A read whose refusals begin with `what` (the file, or "performance"),
  // which may keep `share` bytes once it has ended; its clock starts now.
  PackRead(std::string what, std::size_t share, SceneMemory& memory = SceneMemory::Process());
  PackRead(const PackRead&) = delete;
  PackRead& operator=(const PackRead&) = delete;
  ~PackRead();

  // The file at `path`, whole, its bytes taken while the read lasts; one
  // that is missing, cannot be read or holds more than `limit` bytes is a
  // FileSystem error ("<path>: <why>").
  std::string File(const std::string& path, std::size_t limit);
  // The raw DEFLATE stream `bytes` (no zlib or gzip header) inflated, its
  // text taken as it grows; one that is broken, ends early or inflates past
  // `limit` is a Decompressor error, refused as soon as it passes the limit.
  std::string Inflate(std::string_view bytes, std::size_t limit);
  // `text` parsed as JSON nested at most `depth` deep: what its document
  // keeps is kept (`Keep`), the parser's buffers are taken (`Take`), and the
  // read looks (`Look`) every `kLookEvery` bytes of the text.
  base::Expected<base::Json> Parse(
      std::string_view text, int depth,
      std::function<void(std::string_view parentKey, std::string_view key)> repeated = {});

  // Bytes held for the read alone, let go when it ends, and some of them
  // given back before that.
  void Take(std::size_t bytes);
  void Give(std::size_t bytes);
  // Bytes the reader keeps once the read has ended: refused as they pass the
  // share (InvalidData, "<what>: the parsed document would keep more than
  // <share> MiB"). Whatever the account has no room left for is refused as
  // room held by others (`RoomHeldError`): a read alone always fits it.
  void Keep(std::size_t bytes);
  // Throws `gfx::WorkEnded` once its thread's end is asked, and
  // `BudgetError` once the read has taken more processor time than a
  // build may ("<what>: reading it takes more than 1 s of processor time").
  void Look();

  // Ends the read: what it took for a while is given back, and the hold
  // given keeps what it kept, for whoever keeps that.
  std::unique_ptr<SceneMemory::Hold> Finish();
  std::size_t Kept() const { return keptBytes_; }
  // Its processor time so far.
  double Seconds() const { return clock_.Used(); }

 private:
  // One account holds what is let go when the read ends, another what is
  // kept: the account's holds only ever grow.
  struct Part {
    std::unique_ptr<SceneMemory::Hold> Hold;
    std::size_t Bytes = 0;  // what the account holds for it
  };
  // Holds `bytes` in all for `part`; false when the account has no room.
  static bool Hold(Part& part, std::size_t bytes);
  [[noreturn]] void RoomHeld() const;

  std::string what_;
  std::size_t share_;
  Part forAWhile_, kept_;
  std::size_t takenNow_ = 0, keptBytes_ = 0;
  gfx::WorkBudget clock_;
};

}  // namespace oskel::rig::traced
