#pragma once
// The live state channel: one JSON snapshot in a fixed-size shared-memory
// section behind a 24-byte header, guarded by a sequence counter, with an
// event set after every publication. One writer (the island); lock-free
// readers in other processes.
//
// Header, little-endian: magic "ZWLS" | layout version 1 (u32) | sequence
// (u64, odd while a write is in progress) | payload length (u32) | capacity
// (u32) | payload at offset 24.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "common/kernel/named_objects.h"
#include "common/live/live_snapshot.h"

namespace oskel::common {

struct LiveChannel {
  static constexpr std::size_t kHeaderSize = 24;
  static constexpr std::size_t kCapacity = 262144;
  static constexpr std::size_t kSectionSize = kHeaderSize + kCapacity;
  static constexpr std::uint32_t kLayoutVersion = 1;

  // Sequence-guarded copy of one payload into a mapped section. A payload
  // longer than `capacity` is refused (false) before anything is touched.
  static bool Write(std::byte* view, std::size_t capacity, std::string_view payload);
  // The reader's side: the last complete payload, or none when the section
  // was never written, has another layout, or no steady copy came in 200
  // attempts. `sequence`, when given, receives the sequence of the copy
  // taken, or -1 when none was.
  static std::optional<std::string> Read(const std::byte* view, std::size_t mappedSize,
                                         std::int64_t* sequence = nullptr);
  static std::uint64_t Sequence(const std::byte* view);
};

class LiveStateWriter {
 public:
  // Creates or opens the section and the change event (auto-reset, not set).
  // An object someone else made, or one that is not ours alone, fails with
  // the step's message ("CreateFileMapping <name> failed (<code>)", …).
  static base::Expected<std::unique_ptr<LiveStateWriter>> Create(std::string_view sectionName,
                                                                 std::string_view eventName);

  // Writes the snapshot and sets the event. An oversized snapshot drops its
  // titles, then halves its teams down to none; one too large even then is
  // not published. Nothing happens after `Dispose`.
  void Publish(const LiveSnapshot& snapshot);
  // True when another live process held the section when it was created.
  bool Existed() const { return existed_; }
  std::uint32_t LastLength() const { return lastLength_; }
  void Dispose();

 private:
  LiveStateWriter(SharedSection section, NamedEvent changed);
  std::optional<SharedSection> section_;
  std::optional<NamedEvent> changed_;
  std::string encoded_;
  std::uint32_t lastLength_ = 0;
  bool existed_ = false;
};

}  // namespace oskel::common
