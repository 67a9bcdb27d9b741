/*
 * Sums thread CPU and wall time per stage name and prints the totals as one JSON line. The first
 * span on a thread creates the tick and owns it; spans begun meanwhile add to the same tick.
 * Nested stages overlap, so their times do not add up to the scan's total.
 */
#include "engine/core/access/scan_performance.h"

#include <cstdio>
#include <cstdlib>

#include "base/json_writer.h"
#include "base/per_thread.h"
#include "engine/core/access/scan_work.h"

namespace oskel::engine {
namespace {

// The thread's current tick, shared by every span begun while it lives.
std::shared_ptr<ScanPerformance::Tick>& CurrentTick() {
  return base::PerThread<struct CurrentTickTag, std::shared_ptr<ScanPerformance::Tick>>();
}

}  // namespace

bool ScanPerformance::enabled() {
  // Read once per process; changing the variable later has no effect.
  static const bool on = scanSwitchIsOn(std::getenv("ORMLET_SCAN_METRICS"));
  return on;
}

std::unique_ptr<ScanPerformance::Span> ScanPerformance::begin(std::string name) {
  if (!enabled()) return nullptr;
  return std::make_unique<Span>(std::move(name));
}

ScanPerformance::Span::Span(std::string name)
    : name_(std::move(name)),
      cpu_(clock_gettime_nsec_np(kClockThreadCputimeId)),
      wall_(clock_gettime_nsec_np(kClockMonotonicRaw)) {
  if (CurrentTick()) {
    tick_ = CurrentTick();
  } else {
    tick_ = std::make_shared<Tick>();
    CurrentTick() = tick_;
    ownsTick_ = true;
  }
}

ScanPerformance::Span::~Span() {
  end();
}

void ScanPerformance::Span::end() {
  if (ended_) return;
  ended_ = true;
  // The CPU clock belongs to the calling thread, so a span has to end on the thread that began it.
  std::uint64_t cpuNow = clock_gettime_nsec_np(kClockThreadCputimeId);
  std::uint64_t wallNow = clock_gettime_nsec_np(kClockMonotonicRaw);
  // A reading below the start counts as 0 rather than wrapping around; 2500000 ns gives 2.5 ms.
  double cpuMs = cpuNow >= cpu_ ? static_cast<double>(cpuNow - cpu_) / 1e6 : 0.0;
  double wallMs = wallNow >= wall_ ? static_cast<double>(wallNow - wall_) / 1e6 : 0.0;
  // An existing entry is kept, so two spans of one name taking 2 and 3 ms leave 5 ms and a count
  // of 2.
  auto& stage = tick_->stages.try_emplace(name_, std::array<double, 3>{0, 0, 0}).first->second;
  stage[0] += cpuMs;
  stage[1] += wallMs;
  stage[2] += 1;
  // Time from an inner span that ends after the owner misses the printed line.
  if (!ownsTick_) return;
  if (CurrentTick() == tick_) CurrentTick().reset();
  bool ok = false;
  std::string json = metricsJson(*tick_, &ok);
  if (!ok) return;
  std::string line = "scan-metrics " + json + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string ScanPerformance::metricsJson(const Tick& tick, bool* ok) {
  base::Json stages = base::Json::object();
  for (const auto& [name, v] : tick.stages) stages[name] = base::Json::array({v[0], v[1], v[2]});
  auto text = base::writeJson(stages, base::JsonWriteOptions::compactSorted());
  *ok = text.ok();
  return text.ok() ? *text : std::string();
}

}  // namespace oskel::engine
