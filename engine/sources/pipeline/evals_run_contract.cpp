/*
 * Decides whether a process is a live evaluation run and, once its report is written, when that
 * run finished. Control passes in order: parse reads the command line, verify turns its result
 * into an Invocation using the runner's source, and terminalEnd matches report.json against that
 * Invocation. The run must already be registered in PipelineAssociation before terminalEnd can
 * succeed, because the binding's life span is what ties a report to one process. Each step answers
 * nullopt as soon as a condition fails, so doubt means "not recognised". Runner contracts and
 * reports are remembered in one mutex-guarded pair of caches.
 */
#include "engine/sources/pipeline/evals_run_contract.h"

#include <mutex>
#include <vector>

#include "base/internet_date_time.h"
#include "base/lowercase.h"
#include "engine/core/access/state_location.h"
#include "engine/sources/pipeline/pipeline_association.h"

namespace oskel::engine::EvalsRunContract {
namespace {

// The caches serve the pipeline source's scan; the lock only keeps a second
// caller on another thread from corrupting them.
struct Caches {
  std::mutex mutex;
  // The stored value is itself optional: an empty one records that the runner declared nothing,
  // which differs from having no entry.
  SignatureCache<std::optional<std::string>> contract;
  SignatureCache<std::optional<base::Json>> report;
};

Caches& caches() {
  // Never deleted, so the mutex and both caches stay usable while other static objects are being
  // destroyed at exit.
  static Caches* c = new Caches();
  return *c;
}

std::string_view baseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A prefix test on the lower-cased last component, so "/usr/bin/Python3.11" passes as well as
// "python".
bool startsWithPython(std::string_view path) {
  return base::asciiLowercased(baseName(path)).starts_with("python");
}

}  // namespace

// Adapters are matched as whole strings; a run with any other adapter is rejected by verify,
// whatever its runner declares.
const std::set<std::string>& verifiedAgentAdapters() {
  static const std::set<std::string> adapters{"vantoro.agent:run_request"};
  return adapters;
}

// Either the executable or the first argument may name Python. With no arguments an empty name is
// tested, which fails the prefix check.
bool isPythonInterpreter(const ProcessRecord& process) {
  if (startsWithPython(process.executable())) return true;
  const auto& args = process.arguments();
  return startsWithPython(args.empty() ? std::string_view() : std::string_view(args.front()));
}

std::optional<ParsedArgs> parse(const ProcessRecord& process) {
  const std::vector<std::string>& args = process.arguments();
  if (!isPythonInterpreter(process) || args.size() < 2) return std::nullopt;
  // Index 0 is the interpreter itself. This loop walks the interpreter's own options up to "-m";
  // the later loop continues from the same index with the runner's options.
  std::size_t i = 1;
  bool module = false;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a == "-m") {
      // The first "-m" settles the matter: a missing or different module name ends parsing.
      if (i + 1 >= args.size() || args[i + 1] != runnerModule) return std::nullopt;
      i += 2;
      module = true;
      break;
    }
    // With "-c" or a script path Python runs something else, and a later "-m evals.run" is merely
    // an argument to it.
    if (a == "-c" || !a.starts_with("-")) return std::nullopt;
    // These three options take their value as a separate argument, so "-X dev" must skip two;
    // otherwise "dev" would be taken for a script path. A skip past the end just ends the loop
    // with no module found.
    i += (a == "-W" || a == "-X" || a == "--check-hash-based-pycs") ? 2 : 1;
  }
  if (!module) return std::nullopt;

  std::optional<std::string> mode;
  std::optional<std::string> config;
  std::optional<std::string> output;
  std::optional<std::string> adapter;
  bool faultInjection = false;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The runner is expected to get options only. An unlisted flag such as "--dev" is stepped
    // over, but an unlisted option followed by a separate value is rejected here, because that
    // value looks like a stray word.
    if (a == "--" || !a.starts_with("-")) return std::nullopt;
    const std::size_t eq = a.find('=');
    const std::string name = eq == std::string::npos ? a : a.substr(0, eq);
    std::optional<std::string> inlineValue;
    if (eq != std::string::npos) inlineValue = a.substr(eq + 1);
    // Calling this may advance i, so it must run exactly once for each option that takes a value.
    // "--mode=live" yields the inline text and leaves i alone; "--mode live" consumes the next
    // argument; a trailing "--mode" yields nullopt. A repeated option overwrites the earlier
    // value.
    auto value = [&]() -> std::optional<std::string> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    if (name == "--mode") {
      mode = value();
    } else if (name == "--config") {
      config = value();
    } else if (name == "--output") {
      output = value();
    } else if (name == "--adapter") {
      adapter = value();
    } else if (name == "--fault-script") {
      (void)value();
      faultInjection = true;
    } else if (name == "--cases" || name == "--refs" || name == "--data-root" ||
               name == "--sources-root" || name == "--timeout" || name == "--retries" ||
               name == "--repeats" || name == "--pace-s") {
      (void)value();
    }
  }
  // An absent mode also compares unequal to "live", so the flag must be given explicitly.
  // "--config=" gives an empty string, not nullopt, hence the separate empty checks. The
  // dereferences below rely on this test.
  if (faultInjection || mode != "live" || !config || config->empty() || !output ||
      output->empty()) {
    return std::nullopt;
  }
  return ParsedArgs{*mode, *config, *output, adapter};
}

// A text search, not a Python parse: all five words must occur in double quotes before the
// adapter's default is looked for.
std::optional<std::string> declaredContract(std::string_view source) {
  for (std::string_view word : {"--mode", "--config", "--output", "--adapter", "live"}) {
    if (source.find("\"" + std::string(word) + "\"") == std::string_view::npos) return std::nullopt;
  }
  const std::size_t start = source.find("\"--adapter\"");
  // Only the 400 characters from "--adapter" on are searched, which keeps the default of a much
  // later option from being taken for this one. The loop above has already proved that start is
  // valid.
  const std::string_view window = source.substr(start, 400);
  std::size_t at = window.find("default=");
  // The skip is the length of the matched spelling: 8 for "default=", 9 for "default =".
  std::size_t skip = 8;
  if (at == std::string_view::npos) {
    at = window.find("default =");
    skip = 9;
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + skip;
  while (pos < window.size() && (window[pos] == ' ' || window[pos] == '\t')) ++pos;
  // The default must be a string literal; a variable name or None is not accepted as a
  // declaration.
  if (pos >= window.size() || (window[pos] != '"' && window[pos] != '\'')) return std::nullopt;
  const char quote = window[pos];
  const std::size_t close = window.find(quote, pos + 1);
  // An unclosed or empty literal counts as no declaration.
  if (close == std::string_view::npos || close == pos + 1) return std::nullopt;
  return std::string(window.substr(pos + 1, close - pos - 1));
}

// An absolute path ignores cwd. "../b/./c" in "/x/y" is joined first and then standardised to
// "/x/b/c", so output folders can be compared as plain text later.
std::string resolvePath(std::string_view path, std::string_view cwd) {
  std::string full(path);
  if (!WindowsPaths::isAbsolute(full)) full = appendPathComponent(std::string(cwd), full);
  return standardizedPath(full);
}

// Drops one trailing slash first, so "/a/out/" gives "out" rather than an empty name.
std::string lastComponent(std::string_view path) {
  if (path.ends_with("/")) path.remove_suffix(1);
  return std::string(baseName(path));
}

std::optional<Invocation> verify(const ProcessRecord& process, const ParsedArgs& args) {
  // Without a working folder neither the runner's source nor relative arguments can be located.
  if (!process.cwd || process.cwd->empty()) return std::nullopt;
  const std::string& cwd = *process.cwd;
  const std::string runner = cwd + "/evals/run.py";
  std::optional<std::string> declared;
  {
    Caches& c = caches();
    std::lock_guard lock(c.mutex);
    // The outer optional says whether the cache answered, the inner one whether a contract was
    // found, so a remembered failure is a hit too.
    if (const auto hit = c.contract.value(runner)) {
      declared = *hit;
    } else {
      const std::optional<std::string> text =
          BoundedFileCache::readString(runner, runnerSourceLimit);
      declared = text ? declaredContract(*text) : std::nullopt;
      c.contract.store(declared, runner);
    }
  }
  if (!declared) return std::nullopt;
  // "--adapter" overrides the declared default, but the runner must still declare one, as the
  // preceding check requires.
  const std::string adapter = args.adapterArg.value_or(*declared);
  if (!verifiedAgentAdapters().contains(adapter)) return std::nullopt;
  Invocation out;
  out.adapterSpec = adapter;
  out.configPath = resolvePath(args.configArg, cwd);
  out.outputDir = resolvePath(args.outputArg, cwd);
  const std::string configName = lastComponent(out.configPath);
  const std::size_t dot = configName.rfind('.');
  // Only the last extension goes: "data.v2.json" becomes "data.v2". A leading dot is part of the
  // name, so ".hidden" stays whole.
  out.configLabel = dot != std::string::npos && dot > 0 ? configName.substr(0, dot) : configName;
  out.runLabel = lastComponent(out.outputDir);
  out.cwd = cwd;
  return out;
}

// Accepts null so that terminalEnd can pass on a missing member without checking it first.
std::optional<base::Instant> isoDate(const base::Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return base::parseInternetDateTime(value->get_ref<const std::string&>(), true);
}

std::optional<base::Instant> terminalEnd(const Invocation& invocation,
                                         const ProcessIdentity& process, base::Instant now) {
  const std::string path = invocation.outputDir + "/report.json";
  // A local copy, so the cache lock is released before the checks below and is not held while
  // PipelineAssociation takes its own mutex.
  std::optional<base::Json> report;
  {
    Caches& c = caches();
    std::lock_guard lock(c.mutex);
    if (const auto hit = c.report.value(path)) {
      report = *hit;
    } else {
      report = BoundedFileCache::readJSONObject(path, reportLimit);
      c.report.store(report, path);
    }
  }
  if (!report) return std::nullopt;
  const auto meta = report->find("meta");
  if (meta == report->end() || !meta->is_object()) return std::nullopt;
  // A missing key and a value of another type both count as a mismatch; the type is tested before
  // the string is taken.
  auto textIs = [&](const char* key, const std::string& expected) {
    const auto it = meta->find(key);
    return it != meta->end() && it->is_string() && it->get_ref<const std::string&>() == expected;
  };
  if (!textIs("mode", "live") || !textIs("adapter", invocation.adapterSpec) ||
      !textIs("config_label", invocation.configLabel)) {
    return std::nullopt;
  }
  auto member = [&](const char* key) -> const base::Json* {
    const auto it = meta->find(key);
    return it == meta->end() ? nullptr : &*it;
  };
  const std::optional<base::Instant> started = isoDate(member("started_at"));
  const std::optional<base::Instant> finished = isoDate(member("finished_at"));
  if (!started || !finished) return std::nullopt;
  // A start before the process began means an earlier run left the report. Times ahead of now are
  // tolerated up to 60 s: now + 60 passes, now + 61 does not.
  if (*started < process.startTime || *started - now > clockTolerance) return std::nullopt;
  if (*finished < *started || *finished - now > clockTolerance) return std::nullopt;
  const std::string key = process.key();
  const std::optional<PipelineAssociation::Binding> own = PipelineAssociation::lookup(key);
  // The binding must cover the report's start, so an unregistered process, or one whose life ended
  // before that moment, gets no finish time.
  if (!own || !own->liveAt(*started)) return std::nullopt;
  for (const PipelineAssociation::Binding& other :
       PipelineAssociation::entries(invocation.outputDir)) {
    // A second run alive in the same folder at that moment could equally have written the report,
    // so neither may claim it.
    if (other.key != key && other.liveAt(*started)) return std::nullopt;
  }
  return finished;
}

void resetCachesForTesting() {
  Caches& c = caches();
  std::lock_guard lock(c.mutex);
  c.contract.entries.clear();
  c.report.entries.clear();
}

}  // namespace oskel::engine::EvalsRunContract
