/*
 * Counts the work of a scan in spans that nest per thread. A live span is linked to the one around
 * it, and each added count goes to the whole chain, so outer totals include inner ones. Ending a
 * span unlinks it and, if it was made to emit, prints its counters as JSON.
 */
#include "engine/core/access/scan_work.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace oskel::engine {
namespace {

// Innermost span of this thread; work done on another thread does not reach it.
thread_local ScanWork::Span* currentSpan = nullptr;

// One list of keys serves both writing and reading, so the two cannot drift apart. A new counter
// needs a line here and a case in counterField.
template <class Visit>
void forEachField(ScanWorkCounters& c, Visit&& visit) {
  visit("directoryEnumerations", c.directoryEnumerations);
  visit("directoryEntries", c.directoryEntries);
  visit("fileStats", c.fileStats);
  visit("bytesRead", c.bytesRead);
  visit("logBytesRead", c.logBytesRead);
  visit("databaseOpens", c.databaseOpens);
  visit("snapshotCopies", c.snapshotCopies);
  visit("snapshotLogicalBytes", c.snapshotLogicalBytes);
  visit("snapshotBytesWritten", c.snapshotBytesWritten);
  visit("statements", c.statements);
  visit("rows", c.rows);
  visit("resultBytes", c.resultBytes);
  visit("sessionsFolded", c.sessionsFolded);
  visit("cacheWrites", c.cacheWrites);
  visit("cacheBytesWritten", c.cacheBytesWritten);
  visit("processEnumerations", c.processEnumerations);
  visit("processEntries", c.processEntries);
}

}  // namespace

// Only the exact text "1" turns a switch on; unset, "true" and "01" leave it off.
bool scanSwitchIsOn(const char* value) {
  return value != nullptr && std::strcmp(value, "1") == 0;
}

Json toJson(const ScanWorkCounters& v) {
  JsonObjectWriter w;
  // The visitor takes mutable references, so a const argument has to be copied first.
  auto copy = v;
  forEachField(copy, [&](const char* key, std::int64_t& value) { w.field(key, value); });
  return w.take();
}

void fromJson(const Json& j, ScanWorkCounters& out) {
  JsonObjectReader r(j, "scan work counters");
  forEachField(out, [&](const char* key, std::int64_t& value) { r.required(key, value); });
}

std::int64_t& counterField(ScanWorkCounters& c, ScanWork::Counter counter) {
  using C = ScanWork::Counter;
  switch (counter) {
    case C::directoryEnumerations:
      return c.directoryEnumerations;
    case C::directoryEntries:
      return c.directoryEntries;
    case C::fileStats:
      return c.fileStats;
    case C::bytesRead:
      return c.bytesRead;
    case C::logBytesRead:
      return c.logBytesRead;
    case C::databaseOpens:
      return c.databaseOpens;
    case C::snapshotCopies:
      return c.snapshotCopies;
    case C::snapshotLogicalBytes:
      return c.snapshotLogicalBytes;
    case C::snapshotBytesWritten:
      return c.snapshotBytesWritten;
    case C::statements:
      return c.statements;
    case C::rows:
      return c.rows;
    case C::resultBytes:
      return c.resultBytes;
    case C::sessionsFolded:
      return c.sessionsFolded;
    case C::cacheWrites:
      return c.cacheWrites;
    case C::cacheBytesWritten:
      return c.cacheBytesWritten;
    case C::processEnumerations:
      return c.processEnumerations;
    case C::processEntries:
      return c.processEntries;
  }
  return c.processEntries;  // unreachable for valid enumerators
}

// The outer span is stored before this one takes its place. The link is a plain pointer, so an
// outer span must outlive those begun inside it.
ScanWork::Span::Span(std::string label, bool emit)
    : label_(std::move(label)), parent_(currentSpan), emit_(emit) {
  currentSpan = this;
}

ScanWork::Span::~Span() {
  end();
}

void ScanWork::Span::end() {
  // Lets a caller end the span early; the destructor's second call then prints nothing.
  if (ended_) return;
  ended_ = true;
  // Restores the outer span; a span ended out of order does not leave a
  // dangling pointer to itself behind.
  if (currentSpan == this) currentSpan = parent_;
  // A span made without emit still collects counts, for code that reads them itself.
  if (!emit_) return;
  auto json = base::writeJson(toJson(counters_));
  if (!json.ok()) return;
  std::string line = "scan-work " + label_ + " " + *json + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool ScanWork::enabled() {
  static const bool on = scanSwitchIsOn(std::getenv("ORMLET_SCAN_WORK"));
  return on;
}

std::unique_ptr<ScanWork::Span> ScanWork::begin(std::string label) {
  if (!enabled()) return nullptr;
  return std::make_unique<Span>(std::move(label), true);
}

// With one span inside another, adding 3 rows raises both by 3. With no span live the loop does
// nothing, so callers need not check the switch.
void ScanWork::add(Counter counter, std::int64_t count) {
  for (Span* s = currentSpan; s != nullptr; s = s->parent_)
    counterField(s->counters_, counter) += count;
}

}  // namespace oskel::engine
