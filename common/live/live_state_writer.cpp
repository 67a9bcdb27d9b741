/*
 * Publishes snapshots into shared memory and reads them back without a lock. `Publish` encodes a
 * snapshot, shrinking it until it fits, passes the bytes to `LiveChannel::Write` and then sets the
 * event. `Write` makes the sequence odd, changes the bytes and makes it even again; `Read` copies
 * the payload and keeps the copy only if the sequence was even and did not move meanwhile. The
 * sequence is loaded and stored in separate steps, so two writers at once would break the scheme.
 */
#include "common/live/live_state_writer.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace oskel::common {
namespace {

// `putU32` and `getU32` copy integers in native byte order, which matches the header only on such
// a machine.
static_assert(std::endian::native == std::endian::little, "the header is little-endian");

constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kSequenceAt = 8;
constexpr std::size_t kLengthAt = 16;
constexpr std::size_t kCapacityAt = 20;
constexpr char kMagic[4] = {'Z', 'W', 'L', 'S'};
constexpr int kReadAttempts = 200;
constexpr int kSpinSteps = 50;

// `atomic_ref` takes no const object here, hence the cast. Readers may only load through the
// result; storing is left to `Write`.
std::atomic_ref<std::uint64_t> sequenceOf(const std::byte* view) {
  // The mapping is page-aligned, so the sequence at offset 8 is 8-aligned.
  return std::atomic_ref<std::uint64_t>(
      *reinterpret_cast<std::uint64_t*>(const_cast<std::byte*>(view) + kSequenceAt));
}

void putU32(std::byte* at, std::uint32_t value) {
  std::memcpy(at, &value, sizeof value);
}
std::uint32_t getU32(const std::byte* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A short pause between attempts, so that a waiting reader does not hammer the counter. Where
// there is no pause instruction, the signal fence keeps the compiler from dropping the empty loop.
void spin() {
  for (int i = 0; i < kSpinSteps; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }
}

std::string stepMessage(const char* call, std::string_view name, int code) {
  return std::string(call) + " " + std::string(name) + " failed (" + std::to_string(code) + ")";
}

}  // namespace

bool LiveChannel::Write(std::byte* view, std::size_t capacity, std::string_view payload) {
  if (payload.size() > capacity) return false;
  auto sequence = sequenceOf(view);
  // Setting the low bit, rather than adding one, also copes with a writer that died halfway: 4
  // becomes 5, and a leftover 5 stays 5. Adding one would make that 6, which tells readers the
  // bytes are steady while they change.
  const std::uint64_t odd = sequence.load(std::memory_order_relaxed) | 1;
  sequence.store(odd, std::memory_order_relaxed);
  // Keeps the odd sequence ahead of the bytes below; otherwise a reader could copy new bytes and
  // still find the old even number.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  std::memcpy(view + kMagicAt, kMagic, sizeof kMagic);
  putU32(view + kVersionAt, kLayoutVersion);
  putU32(view + kCapacityAt, static_cast<std::uint32_t>(capacity));
  std::memcpy(view + kHeaderSize, payload.data(), payload.size());
  putU32(view + kLengthAt, static_cast<std::uint32_t>(payload.size()));
  // The reverse order matters here: the bytes must be in place before the even number announces
  // them.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  sequence.store(odd + 1, std::memory_order_relaxed);
  return true;
}

std::uint64_t LiveChannel::Sequence(const std::byte* view) {
  return sequenceOf(view).load();
}

std::optional<std::string> LiveChannel::Read(const std::byte* view, std::size_t mappedSize,
                                             std::int64_t* sequenceTaken) {
  // Set before the first return, so each way out without a payload leaves -1.
  if (sequenceTaken != nullptr) *sequenceTaken = -1;
  // Also keeps `mappedSize - kHeaderSize` below from wrapping around.
  if (mappedSize < kHeaderSize) return std::nullopt;
  auto sequence = sequenceOf(view);
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const std::uint64_t before = sequence.load(std::memory_order_acquire);
    if (before & 1) {
      spin();
      continue;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Retrying would not help against a foreign layout. A new, zeroed section also ends here,
    // because its sequence 0 is even but the magic is absent.
    if (std::memcmp(view + kMagicAt, kMagic, sizeof kMagic) != 0 ||
        getU32(view + kVersionAt) != kLayoutVersion) {
      return std::nullopt;
    }
    const std::uint32_t capacity = getU32(view + kCapacityAt);
    const std::uint32_t length = getU32(view + kLengthAt);
    // These numbers may come from a write that has just begun, so they are checked before they
    // size a copy, and a bad pair means another attempt. A full section passes exactly: 262168
    // mapped bytes less 24 leave 262144.
    if (capacity == 0 || capacity > mappedSize - kHeaderSize || length > capacity) {
      spin();
      continue;
    }
    std::string payload(reinterpret_cast<const char*>(view + kHeaderSize), length);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Only now is the copy known to be whole. Any publication in between has raised the sequence,
    // and the copy is thrown away.
    if (sequence.load(std::memory_order_relaxed) == before) {
      if (sequenceTaken != nullptr) *sequenceTaken = static_cast<std::int64_t>(before);
      return payload;
    }
  }
  return std::nullopt;
}

base::Expected<std::unique_ptr<LiveStateWriter>> LiveStateWriter::Create(
    std::string_view sectionName, std::string_view eventName) {
  auto section = SharedSection::Create(sectionName, LiveChannel::kSectionSize);
  if (!section.ok()) {
    const char* call = section.error().step == "map" ? "MapViewOfFile" : "CreateFileMapping";
    return base::Error{stepMessage(call, sectionName, section.error().code)};
  }
  auto changed = NamedEvent::Create(eventName, EventReset::Auto, false);
  if (!changed.ok())
    return base::Error{stepMessage("CreateEventEx", eventName, changed.error().code)};
  // The constructor is private, so `make_unique` could not call it.
  return std::unique_ptr<LiveStateWriter>(
      new LiveStateWriter(std::move(section).value(), std::move(changed).value()));
}

LiveStateWriter::LiveStateWriter(SharedSection section, NamedEvent changed)
    : section_(std::move(section)), changed_(std::move(changed)) {
  // Copied out so that `Existed` still answers after `Dispose` has let the section go.
  existed_ = section_->Existed();
}

void LiveStateWriter::Publish(const LiveSnapshot& snapshot) {
  if (!section_) return;
  // Each encoding stops as soon as it outgrows the section, into a buffer
  // that keeps its storage from one publication to the next.
  const std::size_t cap = LiveChannel::kCapacity;
  bool fits = snapshot.EncodeInto(encoded_, true, std::nullopt, cap) ||
              snapshot.EncodeInto(encoded_, false, std::nullopt, cap);
  // Halving keeps an oversized state to a logarithmic number of encodings.
  std::size_t limit = snapshot.Teams.size();
  while (!fits) {
    if (limit == 0) return;  // not even without teams: the last snapshot stays
    // Ten teams are tried as 5, 2, 1 and 0. The first count that fits wins, even if a larger one
    // in between would have fitted.
    limit /= 2;
    fits = snapshot.EncodeInto(encoded_, false, limit, cap);
  }
  LiveChannel::Write(section_->Data(), cap, encoded_);
  lastLength_ = static_cast<std::uint32_t>(encoded_.size());
  // Set after the write, so a reader woken by it finds the new payload complete.
  changed_->Set();
}

void LiveStateWriter::Dispose() {
  section_.reset();
  changed_.reset();
}

}  // namespace oskel::common
