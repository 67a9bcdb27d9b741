/*
 * Turns recorded engine frames into timed steps, and plays steps through a stage. ReadSample takes
 * the frames from a file, FromFrames passes them through a tracker to get updates timed in
 * seconds, and Run merges steps, sample times and probe times into one ascending sequence of calls
 * on a new Stage. The three lists may come in any order, since Run sorts copies or indexes and
 * leaves the script as it was.
 */
#include "motion/scripts/script.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/link/frame_parser.h"

namespace oskel::motion {

double TimeOf(const Step& step) {
  return std::visit([](const auto& s) { return s.T; }, step);
}

std::string toString(const Step& step) {
  // A step type added to the variant needs its own branch here, or it lands in the final else,
  // which reads PackId.
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        std::string t = formatNumber(s.T);
        if constexpr (std::is_same_v<S, UpdateStep>) {
          return "UpdateStep { T = " + t +
                 ", Update = " + std::string(common::toString(s.Update.Kind)) + " v" +
                 std::to_string(s.Update.State.Version) + " }";
        } else if constexpr (std::is_same_v<S, PointStep>) {
          return "PointStep { T = " + t + ", Target = " + s.Target.toString() + " }";
        } else if constexpr (std::is_same_v<S, ClickStep>) {
          return "ClickStep { T = " + t + ", Target = " + s.Target.toString() + " }";
        } else if constexpr (std::is_same_v<S, ConfigureStep>) {
          return "ConfigureStep { T = " + t + ", Settings = " + s.Settings.toString() + " }";
        } else {
          return "HireStep { T = " + t + ", PackId = " + s.PackId + " }";
        }
      },
      step);
}

Script Script::FromFrames(std::string name, std::string source, const RecordedFrames& frames,
                          StageSettings settings, double tail) {
  Script script(std::move(name), std::move(source), std::move(settings));
  // Without frames there is no first time to count from; Duration stays 0 and `tail` is not added.
  if (frames.empty()) return script;
  common::IslandTracker tracker;
  const std::int64_t first = frames.front().first.At;
  double latest = 0;
  for (const auto& [frame, run] : frames) {
    // Milliseconds to seconds from the first frame: a first frame at 1000 and another at 3500 put
    // the second at 2.5.
    double t = (static_cast<double>(frame.At) - static_cast<double>(first)) / 1000.0;
    // Taken before the tracker is asked, so frames that make no update still lengthen the script.
    // Frames at 1000, 3500 and 4000 with a tail of 2 last 5 seconds.
    latest = std::max(latest, t);
    if (auto update = tracker.Apply(frame, run))
      script.Steps.push_back(UpdateStep{t, std::move(*update)});
  }
  script.Duration = latest + tail;
  return script;
}

RecordedFrames Script::ReadSample(const std::string& path) {
  namespace fs = std::filesystem;
  // The error_code overloads let a failure be rethrown as a ScriptError that names the path.
  std::error_code error;
  auto status = fs::status(path, error);
  if (error) throw ScriptError("cannot read " + path + ": " + error.message());
  if (fs::is_directory(status)) throw ScriptError("cannot read " + path + ": it is a folder");
  if (!fs::is_regular_file(status))
    throw ScriptError("cannot read " + path + ": not a regular file");
  auto size = fs::file_size(path, error);
  if (error) throw ScriptError("cannot read " + path + ": " + error.message());
  // Checked before the text is allocated, so an oversized file costs no memory. A file of exactly
  // the limit is accepted.
  if (size > kMaxSampleBytes) {
    throw ScriptError("cannot read " + path + ": " + std::to_string(size) +
                      " bytes is more than the " + std::to_string(kMaxSampleBytes) +
                      " a sample may have");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScriptError("cannot read " + path + ": it does not open");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // The file may have shrunk since its size was taken; without this cut the text would end in NUL
  // bytes.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw ScriptError("cannot read " + path + ": the read failed");

  RecordedFrames frames;
  std::size_t start = 0;
  std::size_t lines = 0;
  while (start < text.size() && lines < kMaxSampleLines) {
    std::size_t end = text.find('\n', start);
    // The last line counts even when no newline ends it.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Counted before the empty check, so blank lines use up kMaxSampleLines too.
    ++lines;
    start = end + 1;
    if (line.empty()) continue;
    auto parsed = common::FrameParser::Parse(line);
    if (parsed.Kind == common::LineKind::Frame && parsed.Frame)
      frames.emplace_back(std::move(*parsed.Frame), 1);
  }
  return frames;
}

std::unique_ptr<Stage> Script::Run(const Script& script, const std::vector<double>& sampleTimes,
                                   const Probe& probe) {
  auto stage = std::make_unique<Stage>(script.Settings);
  stage->Journal(true);
  std::deque<double> samples;
  for (double t : sampleTimes) {
    // The comparison is false for NaN as well, which would otherwise break the ordering that sort
    // relies on.
    if (t >= 0) samples.push_back(t);
  }
  std::sort(samples.begin(), samples.end());
  std::deque<double> probes(script.ProbeTimes.begin(), script.ProbeTimes.end());
  std::sort(probes.begin(), probes.end());

  // Samples and probes due before `until` (or at it, when inclusive); a
  // sample wins a tie with a probe.
  auto drain = [&](double until, bool inclusive) {
    auto due = [&](double t) { return inclusive ? t <= until : t < until; };
    while (true) {
      bool sample = !samples.empty() && due(samples.front());
      bool probed = !probes.empty() && due(probes.front());
      if (!sample && !probed) break;
      if (sample && (!probed || samples.front() <= probes.front())) {
        stage->Sample(samples.front());
        samples.pop_front();
      } else {
        // Without a probe function the time is still popped, or the loop would never end.
        if (probe) probe(*stage, probes.front());
        probes.pop_front();
      }
    }
  };

  std::vector<std::size_t> order(script.Steps.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting indexes avoids copying steps, and the stable sort keeps list order among steps with
  // equal times.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return TimeOf(script.Steps[a]) < TimeOf(script.Steps[b]);
  });
  for (std::size_t index : order) {
    const Step& step = script.Steps[index];
    double t = TimeOf(step);
    // Exclusive, so a sample or probe at a step's own time sees the stage after that step: with
    // both at 0.5, the step goes first.
    drain(t, false);
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, UpdateStep>) {
            stage->Apply(s.Update, s.T);
          } else if constexpr (std::is_same_v<S, PointStep>) {
            stage->Point(s.Target, s.T);
          } else if constexpr (std::is_same_v<S, ClickStep>) {
            stage->Click(s.Target, s.T);
          } else if constexpr (std::is_same_v<S, ConfigureStep>) {
            stage->Configure(s.Settings, s.T);
          } else {
            stage->Hire(s.PackId, s.T);
          }
        },
        step);
  }
  // Inclusive, because no step follows that would release a probe set at exactly Duration.
  drain(script.Duration, true);
  stage->Sample(script.Duration);
  return stage;
}

}  // namespace oskel::motion
