/*
 * Appends each event to an in-memory ring, then rewrites the whole ring to the file. The work is
 * split over two locks: the ring is changed and encoded under one, the file is written under the
 * other, so slow disk work does not hold up readers of the ring. A dirty flag and a generation
 * number carry the state between the two halves.
 */
#include "engine/core/monitor/lifecycle_diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/file_io.h"
#include "base/hash.h"
#include "base/json_writer.h"
#include "base/stale_temporaries.h"

namespace oskel::engine {

std::string LifecycleTransitionEvent::digest(std::string_view identity) {
  const std::uint64_t h = base::fnv1a64(identity);
  // Sixteen hexadecimal digits for 64 bits, plus the terminating null.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(h));
  return buffer;
}

Json toJson(const LifecycleTransitionEvent& v) {
  JsonObjectWriter w;
  w.field("identity", v.identity);
  w.field("event", v.event);
  w.field("state", v.state);
  w.field("quality", v.quality);
  w.field("reason", v.reason);
  w.field("at", v.at);
  return w.take();
}

void fromJson(const Json& j, LifecycleTransitionEvent& out) {
  JsonObjectReader r(j);
  r.required("identity", out.identity);
  r.required("event", out.event);
  r.required("state", out.state);
  r.required("quality", out.quality);
  r.required("reason", out.reason);
  r.required("at", out.at);
}

LifecycleDiagnostics::LifecycleDiagnostics(std::optional<std::string> fileURL,
                                           std::int64_t capacity)
    : capacity_(std::max<std::int64_t>(capacity, 1)), fileURL_(std::move(fileURL)) {}

void LifecycleDiagnostics::record(std::string_view identity, std::string event, std::string state,
                                  std::string quality, std::string reason, Instant at) {
  {
    std::lock_guard guard(lock_);
    ring_.push_back(LifecycleTransitionEvent{LifecycleTransitionEvent::digest(identity),
                                             std::move(event), std::move(state), std::move(quality),
                                             std::move(reason), at});
    if (static_cast<std::int64_t>(ring_.size()) > capacity_) {
      // Drops from the oldest end. With capacity 3 the fourth event makes the size 4, and end
      // minus 3 leaves just the first entry to erase.
      ring_.erase(ring_.begin(), ring_.end() - capacity_);
    }
    dirty_ = true;
  }
  // Called after the guard's scope has closed, because persist takes the same non-recursive mutex
  // itself.
  persist();
}

std::vector<LifecycleTransitionEvent> LifecycleDiagnostics::events() const {
  std::lock_guard guard(lock_);
  return ring_;
}

void LifecycleDiagnostics::persist() {
  if (!fileURL_) return;
  std::string bytes;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    // Two threads may both append before either encodes; the first then encodes both events and
    // the second has nothing left to do.
    if (!dirty_) return;
    Json array = Json::array();
    for (const auto& e : ring_) array.push_back(toJson(e));
    base::JsonWriteOptions options;
    options.escapeSlashes = true;
    auto encoded = base::writeJson(array, options);
    if (!encoded) return;  // stays dirty: the next event tries again
    bytes = std::move(*encoded);
    dirty_ = false;
    // Taken under the same lock as the encoding, so a higher number always means a ring at least
    // as new.
    generation = ++encodedGeneration_;
  }
  std::lock_guard writing(writeLock_);
  // If generation 5 gets the write lock before 4, then 4 finds 5 recorded here and leaves without
  // touching the file.
  if (generation < writtenGeneration_) return;  // a newer ring is already on disk
  const std::filesystem::path path(*fileURL_);
  if (path.has_parent_path()) (void)base::createDirectories(path.parent_path().string());
  // Written aside, flushed and renamed in one step; a failure leaves the
  // previous file and removes the temporary one. Nothing is reported: the file
  // catches up at the next event.
  (void)base::replaceOwnFile(*fileURL_, bytes);
  writtenGeneration_ = generation;
}

}  // namespace oskel::engine
