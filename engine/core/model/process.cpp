/*
 * Formats process identities as text keys, keeps the key inside each process record, and finds a
 * scan's processes by pid or by key. A `ScanContext` indexes its process list on construction,
 * storing positions in open-addressing hash tables, and lookups return pointers into the context's
 * own storage. A map handed to the constructor takes the place of the matching index. The JSON
 * functions cover identities, records and ancestries.
 */
#include "engine/core/model/process.h"

#include <charconv>
#include <cstring>

#include "base/hash.h"

namespace oskel::engine {

std::string ProcessIdentity::key() const {
  // Left uninitialised on purpose: `writeKey` returns the length, and just that many characters
  // are read. No terminator is written.
  std::array<char, kMaxKeyLength> text;
  return std::string(text.data(), writeKey(text));
}

// Writes the pid, a colon and the start time in microseconds, 11 + 1 + 20 = 32 characters at the
// longest, so the buffer must hold that many. A start time without a microsecond form gives, for
// pid 4242, `4242:invalid`; such identities with equal pids share one key.
std::size_t ProcessIdentity::writeKey(std::array<char, kMaxKeyLength>& out) const {
  char* const end = out.data() + out.size();
  char* cursor = std::to_chars(out.data(), end, pid).ptr;  // 11 characters at most
  *cursor++ = ':';
  if (auto micros = base::unixMicrosKey(startTime)) {
    cursor = std::to_chars(cursor, end, *micros).ptr;  // 20 characters at most
  } else {
    constexpr std::string_view kInvalid = "invalid";
    std::memcpy(cursor, kInvalid.data(), kInvalid.size());
    cursor += kInvalid.size();
  }
  return static_cast<std::size_t>(cursor - out.data());
}

Json toJson(const ProcessIdentity& v) {
  return JsonObjectWriter().field("pid", v.pid).field("startTime", v.startTime).take();
}

void fromJson(const Json& j, ProcessIdentity& out) {
  JsonObjectReader r(j, "a process identity");
  r.required("pid", out.pid);
  r.required("startTime", out.startTime);
}

ProcessRecord::ProcessRecord() {
  keyLength_ = static_cast<std::uint8_t>(identity_.writeKey(keyText_));
}

ProcessRecord::ProcessRecord(ProcessIdentity identity, std::int32_t parentPID, std::string name,
                             std::string executable, std::vector<std::string> arguments,
                             std::optional<std::string> cwd, double cpuTime)
    : parentPID(parentPID),
      cwd(std::move(cwd)),
      cpuTime(cpuTime),
      identity_(identity),
      name_(std::move(name)),
      executable_(std::move(executable)),
      arguments_(shared(std::move(arguments))) {
  // The key is formatted once, after `identity_` is set, and its length must fit in one byte. Code
  // that changes `identity_` has to write the key again, or lookups by key would use stale text.
  keyLength_ = static_cast<std::uint8_t>(identity_.writeKey(keyText_));
}

// The static list lives until the program ends, so the returned reference does not dangle.
const std::vector<std::string>& ProcessRecord::noArguments() {
  static const std::vector<std::string> none;
  return none;
}

std::shared_ptr<const std::vector<std::string>> ProcessRecord::shared(std::vector<std::string> v) {
  // An empty list is kept as null and costs no allocation, so code that reads `arguments_` must
  // expect null. Other lists are immutable and shared between copies of a record.
  if (v.empty()) return nullptr;
  return std::make_shared<const std::vector<std::string>>(std::move(v));
}

// Leaves the arguments out, so a record read back has none and differs from one that had some.
Json toJson(const ProcessRecord& v) {
  return JsonObjectWriter()
      .field("identity", v.identity())
      .field("parentPID", v.parentPID)
      .field("name", v.name())
      .field("executable", v.executable())
      .optional("cwd", v.cwd)
      .field("cpuTime", v.cpuTime)
      .take();
}

void fromJson(const Json& j, ProcessRecord& out) {
  JsonObjectReader r(j, "a process record");
  // Going through the constructor rebuilds the stored key from the identity just read. The order
  // in which these arguments are evaluated is not fixed, so with two bad fields either may be the
  // one reported.
  out =
      ProcessRecord(r.required<ProcessIdentity>("identity"), r.required<std::int32_t>("parentPID"),
                    r.required<std::string>("name"), r.required<std::string>("executable"), {},
                    std::nullopt, r.required<double>("cpuTime"));
  // Must follow the assignment above, which replaces the whole record and would wipe a `cwd` read
  // earlier.
  r.optional("cwd", out.cwd);
}

namespace {

std::uint64_t pidHash(std::int32_t pid) {
  // Passing through the unsigned 32-bit type keeps a negative pid from extending its sign: -1
  // becomes 4294967295. The mixing then spreads neighbouring pids over the slots and the tag bits.
  std::uint64_t state = static_cast<std::uint32_t>(pid);
  return base::splitMix64(state);
}

std::uint64_t keyHash(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

}  // namespace

// Discards what the index held. Capacity stays a power of two because probing masks with capacity
// - 1: 8 entries fit in 16 slots, 9 need 32. The empty half is also what makes every probe loop
// end.
void ScanContext::PositionIndex::reserve(std::size_t count) {
  std::size_t capacity = 16;
  while (capacity < count * 2) capacity *= 2;  // at most half full
  slots_.assign(capacity, Slot{});
}

// Needs a prior `reserve`, as the mask makes no sense without slots. With `replace` false the
// first of several equal entries stays; with true the last one takes its slot.
template <class Matches>
void ScanContext::PositionIndex::insert(std::uint64_t hash, std::uint32_t position, bool replace,
                                        const Matches& matches) {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  // Steps to the next slot on a collision and wraps round: with 16 slots, 15 is followed by 0.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.positionPlusOne == 0) {
      // Stores position + 1, since 0 marks a free slot; position 0 is kept as 1.
      slot = Slot{position + 1, tag};
      return;
    }
    // The tag, the upper half of the hash, rules out most strangers cheaply; `matches` then
    // settles equality on the real record.
    if (slot.tag == tag && matches(slot.positionPlusOne - 1)) {
      if (replace) slot.positionPlusOne = position + 1;
      return;
    }
  }
}

template <class Matches>
std::optional<std::uint32_t> ScanContext::PositionIndex::find(std::uint64_t hash,
                                                              const Matches& matches) const {
  // An index that was not built has no slots and finds nothing.
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    // A free slot proves absence, because `insert` would have used it. Removing single entries by
    // clearing their slots would break this.
    if (slot.positionPlusOne == 0) return std::nullopt;
    if (slot.tag == tag && matches(slot.positionPlusOne - 1)) return slot.positionPlusOne - 1;
  }
}

ScanContext::ScanContext(Instant now, std::vector<ProcessRecord> processes,
                         std::string homeDirectory,
                         std::optional<std::unordered_map<std::int32_t, ProcessRecord>> byPID,
                         std::optional<std::unordered_map<std::string, ProcessRecord>> byKey)
    : now(now),
      processes(std::move(processes)),
      homeDirectory(std::move(homeDirectory)),
      givenByPID_(std::move(byPID)),
      givenByKey_(std::move(byKey)) {
  // Builds an index just for the maps that were not given. A given map counts even when it is
  // empty.
  index(Repeats::firstStands, !givenByPID_, !givenByKey_);
}

ScanContext::ScanContext(Instant now, std::vector<ProcessRecord> processes,
                         std::string homeDirectory, Repeats repeats)
    : now(now), processes(std::move(processes)), homeDirectory(std::move(homeDirectory)) {
  index(repeats, true, true);
}

void ScanContext::index(Repeats repeats, bool byPID, bool byKey) {
  const bool replace = repeats == Repeats::lastStands;
  const auto count = static_cast<std::uint32_t>(processes.size());
  if (byPID) pidIndex_.reserve(count);
  if (byKey) keyIndex_.reserve(count);
  // Walks the list in order, which gives `replace` its meaning: for pid 7 at positions 2 and 5,
  // `firstStands` keeps 2 and `lastStands` ends with 5.
  for (std::uint32_t position = 0; position < count; ++position) {
    const ProcessRecord& record = processes[position];
    if (byPID) {
      const std::int32_t pid = record.identity().pid;
      pidIndex_.insert(pidHash(pid), position, replace,
                       [&](std::uint32_t at) { return processes[at].identity().pid == pid; });
    }
    if (byKey) {
      const std::string_view key = record.key();
      keyIndex_.insert(keyHash(key), position, replace,
                       [&](std::uint32_t at) { return processes[at].key() == key; });
    }
  }
}

const ProcessRecord* ScanContext::processForPID(std::int32_t pid) const {
  // A given map has the final word: a pid missing from it yields null even if `processes` contains
  // it.
  if (givenByPID_) {
    auto it = givenByPID_->find(pid);
    return it == givenByPID_->end() ? nullptr : &it->second;
  }
  auto position = pidIndex_.find(pidHash(pid), [&](std::uint32_t at) {
    // Tests the position against the list as it is now, so after the list shrinks or changes a
    // stale entry gives no match instead of a wrong record or a read past the end.
    return at < processes.size() && processes[at].identity().pid == pid;
  });
  return position ? &processes[*position] : nullptr;
}

const ProcessRecord* ScanContext::processForKey(std::string_view key) const {
  if (givenByKey_) {
    // The map is keyed by `std::string`, so the lookup needs a temporary copy of the key.
    auto it = givenByKey_->find(std::string(key));
    return it == givenByKey_->end() ? nullptr : &it->second;
  }
  auto position = keyIndex_.find(keyHash(key), [&](std::uint32_t at) {
    return at < processes.size() && processes[at].key() == key;
  });
  return position ? &processes[*position] : nullptr;
}

// Calls the time `startedAt` where `ProcessIdentity` writes `startTime`, so the two JSON forms are
// not interchangeable.
Json toJson(const ProcessGeneration& v) {
  return JsonObjectWriter().field("pid", v.pid).field("startedAt", v.startedAt).take();
}

void fromJson(const Json& j, ProcessGeneration& out) {
  JsonObjectReader r(j, "a process generation");
  r.required("pid", out.pid);
  r.required("startedAt", out.startedAt);
}

Json toJson(const ObservedProcessAncestry& v) {
  return JsonObjectWriter()
      .field("generations", v.generations)
      .field("observedAt", v.observedAt)
      .take();
}

void fromJson(const Json& j, ObservedProcessAncestry& out) {
  JsonObjectReader r(j, "an observed ancestry");
  r.required("generations", out.generations);
  r.required("observedAt", out.observedAt);
}

}  // namespace oskel::engine
