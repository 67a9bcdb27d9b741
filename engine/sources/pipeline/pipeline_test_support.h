/*
 * Builds the pieces a verified run needs: the runner script, a process record with matching
 * arguments, and a report in the output folder. The defaults fit together, since the start time,
 * adapter and label agree unless a test overrides them. Files are written by temporary streams,
 * which close at the end of their statement, so the content is on disk when a helper returns.
 */
#pragma once
// Evaluation runner processes, sources and reports for the tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/internet_date_time.h"
#include "engine/core/model/process.h"
#include "engine/sources/pipeline/evals_run_contract.h"
#include "engine/sources/pipeline/pipeline_association.h"

namespace oskel::engine::pipeline_testing {

inline std::string runnerSource() {
  return "import argparse\n"
         "p = argparse.ArgumentParser()\n"
         "p.add_argument(\"--mode\", choices=[\"live\", \"replay\"])\n"
         "p.add_argument(\"--config\")\n"
         "p.add_argument(\"--output\")\n"
         "p.add_argument(\"--adapter\", default=\"vantoro.agent:run_request\")\n";
}

// The folder should be the working folder given to the process, because the script goes to
// evals/run.py below it. The directory is made first since a file stream does not create one.
inline void writeRunner(const std::string& folder) {
  std::filesystem::create_directories(folder + "/evals");
  std::ofstream(folder + "/evals/run.py") << runnerSource();
}

// The argument list must not be empty: its first element becomes the name and the executable path,
// as in "python3" and "/usr/bin/python3". That element is copied before the list is moved.
inline ProcessRecord process(std::int32_t pid, std::vector<std::string> args,
                             const std::string& cwd,
                             base::Instant start = base::Instant::fromUnixSeconds(1'750'000'000)) {
  const std::string name = args.front();
  return ProcessRecord(ProcessIdentity{pid, start}, 1, name, "/usr/bin/" + name, std::move(args),
                       cwd, 0);
}

inline std::vector<std::string> liveArgs(const std::string& config, const std::string& output,
                                         const std::string& adapter = "") {
  std::vector<std::string> a{"python3",  "-m",   "evals.run", "--mode", "live",
                             "--config", config, "--output",  output};
  // With no adapter given the option is left out entirely, which leaves the run on the default
  // declared by the runner script.
  if (!adapter.empty()) {
    a.push_back("--adapter");
    a.push_back(adapter);
  }
  return a;
}

inline std::string iso(base::Instant t) {
  return base::formatInternetDateTime(t);
}

// The note and label are spliced in without JSON escaping, so they must not hold quotes,
// backslashes or control characters. The adapter is fixed to the runner's default, whatever the
// process was started with.
inline std::string reportText(base::Instant started, base::Instant finished,
                              const std::string& note, const std::string& label = "c") {
  return R"({"meta":{"mode":"live","adapter":"vantoro.agent:run_request","config_label":")" +
         label + R"(","started_at":")" + iso(started) + R"(","finished_at":")" + iso(finished) +
         R"(","note":")" + note + "\"}}";
}

// Replaces any earlier report. A different note changes the file's size even when both times stay
// the same.
inline void writeReport(const std::string& outputDir, base::Instant started, base::Instant finished,
                        const std::string& note = "") {
  std::filesystem::create_directories(outputDir);
  std::ofstream(outputDir + "/report.json", std::ios::trunc) << reportText(started, finished, note);
}

// Records the same binding a scan would for a verified run, without running one; the end is left
// empty.
inline void registerRun(const ProcessRecord& p, const EvalsRunContract::Invocation& inv,
                        base::Instant now) {
  PipelineAssociation::registerBinding(PipelineAssociation::Binding{
      std::string(p.key()), inv.configPath, inv.configLabel, inv.outputDir, inv.runLabel,
      inv.adapterSpec, p.identity().startTime, now, std::nullopt});
}

}  // namespace oskel::engine::pipeline_testing
