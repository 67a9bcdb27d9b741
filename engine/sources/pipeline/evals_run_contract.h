#pragma once
// Recognises a live run of an evaluation pipeline: a Python runner started as
// the module "evals.run" from a project folder whose "evals/run.py" declares
// the runner's command-line contract, driving a verified agent adapter and
// writing its report into an output folder. The rules read the process's
// command line, the runner's source and the run's "report.json"; the paths
// come from another process's working folder and arguments, so the files are
// read only when they are regular files, never through a final link, never
// waiting on a pipe, and never beyond a fixed size. Nothing read here becomes
// a command or a query.

#include <optional>
#include <set>
#include <string>

#include "base/json.h"
#include "base/time.h"
#include "engine/core/model/process.h"
#include "engine/sources/pipeline/signature_cache.h"

namespace oskel::engine {

namespace EvalsRunContract {

inline constexpr std::string_view runnerModule = "evals.run";
const std::set<std::string>& verifiedAgentAdapters();
inline constexpr std::int64_t runnerSourceLimit = 98304;
inline constexpr std::int64_t reportLimit = 262144;
inline constexpr double clockTolerance = 60;

struct ParsedArgs {
  std::string mode;
  std::string configArg;
  std::string outputArg;
  std::optional<std::string> adapterArg;
  bool operator==(const ParsedArgs&) const = default;
};

struct Invocation {
  std::string adapterSpec;
  std::string configPath;
  std::string configLabel;
  std::string outputDir;
  std::string runLabel;
  std::string cwd;
  bool operator==(const Invocation&) const = default;
};

bool isPythonInterpreter(const ProcessRecord& process);
std::optional<ParsedArgs> parse(const ProcessRecord& process);
std::optional<Invocation> verify(const ProcessRecord& process, const ParsedArgs& args);
// The default adapter the runner's source declares for "--adapter".
std::optional<std::string> declaredContract(std::string_view source);
std::string resolvePath(std::string_view path, std::string_view cwd);
std::string lastComponent(std::string_view path);
std::optional<base::Instant> isoDate(const base::Json* value);
// The run's finish time, from a report that provably belongs to this run.
std::optional<base::Instant> terminalEnd(const Invocation& invocation,
                                         const ProcessIdentity& process, base::Instant now);
// Forgets the remembered runner sources and reports (tests only).
void resetCachesForTesting();

}  // namespace EvalsRunContract

}  // namespace oskel::engine
