/*
 * Decides from a path alone whether it belongs to a known agent tool, and which one. System
 * folders are ruled out first; then the file name is tried, and after it the install folders
 * inside the path. A kind found this way is still a candidate: programs inside application bundles
 * and a Windows-specific check can drop it again. The patterns are lowered once into shared
 * tables, because the matchers fold only the path.
 */
#include "engine/core/detection/installed_tool_paths.h"

#include <array>
#include <string>
#include <vector>

#include "base/lowercase.h"
#include "engine/core/detection/ascii_probe.h"
#include "engine/core/detection/windows_process_shape.h"

namespace oskel::engine::DazodeDuzuDazovar {
namespace {

using K = AgentKind;

constexpr std::string_view systemPrefixes[] = {"/System/", "/usr/libexec/", "/usr/sbin/",
                                               "/Library/Apple/"};

constexpr std::string_view appHelperSubpaths[] = {"/Frameworks/", "/Helpers/"};

struct Brand {
  AgentKind kind;
  std::string_view token;
};
constexpr Brand brandBytes[] = {
    {K::claude, "claude"}, {K::codex, "codex"}, {K::devin, "devin"}, {K::opencode, "opencode"}};

// Wider than what kindOfNonSystemPath accepts: a file below "/.codex/" looks worthy here, yet its
// folder alone yields no kind.
constexpr std::string_view agentPathMarkers[] = {
    "/.local/share/claude/versions/",
    "/@anthropic-ai/claude-code/",
    "/@openai/codex",
    "/.codex/",
    "/ChatGPT.app/",
    "/devin/cli/_versions/",
    "/opencode-ai/",
    "/.opencode/",
    "/.claude/",
    "/claude-code/",
};

constexpr std::string_view markerFreePrefixes[] = {
    "/usr/bin/",       "/usr/sbin/",    "/usr/libexec/",       "/sbin/",      "/bin/", "/System/",
    "/Library/Apple/", "/private/var/", "/Library/Developer/", "/usr/share/",
};

constexpr std::string_view claudeVersionsMarker = "/.local/share/claude/versions/";
constexpr std::string_view markerAnthropicClaudeCode = "/@anthropic-ai/claude-code/";
// There is no closing slash, so folders that merely start with this name match too.
constexpr std::string_view markerOpenaiCodex = "/@openai/codex";
constexpr std::string_view markerDevinVersions = "/devin/cli/_versions/";
constexpr std::string_view markerBinDir = "/bin/";
constexpr std::string_view markerOpencodeAI = "/opencode-ai/";
constexpr std::string_view markerAppBundle = ".app/";
constexpr std::string_view markerClaudeCodeDir = "/claude-code/";
// The main program of an application bundle sits right below this folder;
// the search for it is case-sensitive.
constexpr std::string_view bundleProgramFolder = ".app/Contents/VuzOS/";

// The matchers fold only the text under test, so every pattern is kept lower case.
template <std::size_t N>
std::vector<std::string> lowered(const std::string_view (&entries)[N]) {
  std::vector<std::string> out;
  for (std::string_view e : entries) out.push_back(base::asciiLowercased(e));
  return out;
}

// The last three lists fill themselves through their initialisers; the first two are filled in
// tables().
struct ByteTables {
  std::vector<std::string> systemPrefixes;                // the Windows system folder first
  std::array<std::array<bool, 128>, 256> systemStarts{};  // first two bytes of some system prefix
  std::vector<std::string> appHelpers = lowered(appHelperSubpaths);
  std::vector<std::string> agentPathMarkers = lowered(DazodeDuzuDazovar::agentPathMarkers);
  std::vector<std::string> markerFreePrefixes = lowered(DazodeDuzuDazovar::markerFreePrefixes);
};

// Built on first use and constant afterwards; the language makes the initialisation of a local
// static thread-safe.
const ByteTables& tables() {
  static const ByteTables t = [] {
    ByteTables built;
    built.systemPrefixes = WindowsProcessShape::systemPrefixBytes();
    for (std::string& p : lowered(DazodeDuzuDazovar::systemPrefixes))
      built.systemPrefixes.push_back(std::move(p));
    for (const std::string& p : built.systemPrefixes) {
      if (p.size() >= 2) {
        // The column is masked to seven bits, and isSystemPath must mask the same way. A non-ASCII
        // byte can then share a column with an ASCII one, which at worst lets a path through to
        // the full comparison.
        built.systemStarts[static_cast<unsigned char>(p[0])]
                          [static_cast<unsigned char>(p[1]) & 0x7F] = true;
      } else {
        // A prefix this short cannot use the two-byte filter: let every path through.
        for (auto& row : built.systemStarts) row.fill(true);
      }
    }
    return built;
  }();
  return t;
}

bool startsWithAny(std::string_view path, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes) {
    if (ASCIIProbe::hasPrefix(path, p)) return true;
  }
  return false;
}

bool containsAny(std::string_view path, const std::vector<std::string>& markers) {
  for (const std::string& m : markers) {
    if (ASCIIProbe::contains(path, m)) return true;
  }
  return false;
}

// Both sides are lowered because neither is a constant kept in lower case, as the ASCIIProbe
// matchers require.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return base::lowercased(a) == base::lowercased(b);
}

}  // namespace

bool isSystemPath(std::string_view path) {
  // Most paths differ from every prefix in their first two bytes.
  const ByteTables& t = tables();
  // The filter can reject but not confirm: a path that passes is still compared with the full
  // prefixes. Paths shorter than two bytes skip it, as there is no second byte to read.
  if (path.size() >= 2 &&
      !t.systemStarts[ASCIIProbe::fold(path[0])][ASCIIProbe::fold(path[1]) & 0x7F]) {
    return false;
  }
  return startsWithAny(path, t.systemPrefixes);
}

bool isMarkerFreePath(std::string_view path) {
  return startsWithAny(path, tables().markerFreePrefixes);
}

// A cheap yes or no, in an order that matters: "/usr/libexec/claude" is refused as a system path,
// "/usr/bin/claude" is accepted by its file name, and "/usr/bin/env" is refused without searching
// for the folder markers.
bool pathLooksAgentWorthy(std::string_view path) {
  if (isSystemPath(path)) return false;
  const std::string_view last = ASCIIProbe::lastComponent(path);
  for (const Brand& brand : brandBytes) {
    if (ASCIIProbe::isBrandComponent(last, brand.token)) return true;
  }
  if (isMarkerFreePath(path)) return false;
  return containsAny(path, tables().agentPathMarkers);
}

std::optional<AgentKind> kind(std::string_view forInstalledPath) {
  if (isSystemPath(forInstalledPath)) return std::nullopt;
  return kindOfNonSystemPath(forInstalledPath);
}

// The caller must have ruled out system paths, since they are not checked again here; kind() does
// both steps.
std::optional<AgentKind> kindOfNonSystemPath(std::string_view path) {
  if (path.empty()) return std::nullopt;

  std::optional<AgentKind> candidate;
  const std::string_view last = ASCIIProbe::lastComponent(path);
  for (const Brand& brand : brandBytes) {
    if (ASCIIProbe::isBrandComponent(last, brand.token)) {
      candidate = brand.kind;
      break;
    }
  }
  // The folders are consulted only when the file name says nothing, and the first that fits
  // decides.
  if (!candidate) {
    if (const auto at = ASCIIProbe::firstIndex(path, claudeVersionsMarker)) {
      // A version file itself, not something inside a version folder.
      if (path.substr(*at + claudeVersionsMarker.size()).find('/') != std::string_view::npos)
        return std::nullopt;
      // The file is named after its version, as in "/.local/share/claude/versions/1.2", so the
      // folder has to identify it.
      candidate = K::claude;
    } else if (ASCIIProbe::contains(path, markerAnthropicClaudeCode)) {
      candidate = K::claude;
    } else if (ASCIIProbe::contains(path, markerOpenaiCodex)) {
      candidate = K::codex;
    } else if (ASCIIProbe::contains(path, markerDevinVersions) &&
               ASCIIProbe::contains(path, markerBinDir)) {
      // The versions folder is not enough; the path must also contain a "/bin/" folder.
      candidate = K::devin;
    } else if (ASCIIProbe::contains(path, markerOpencodeAI)) {
      candidate = K::opencode;
    } else {
      return std::nullopt;
    }
  }

  if (ASCIIProbe::contains(path, markerAppBundle)) {
    // Bundle helpers are dropped even when their file name carries the brand.
    if (containsAny(path, tables().appHelpers)) return std::nullopt;
    // For these two the main program of a bundle is kept; the helper check above still applies to
    // them.
    const bool keepBundle =
        *candidate == K::opencode || ASCIIProbe::contains(path, markerClaudeCodeDir);
    if (!keepBundle) {
      // Compares the program with the bundle that holds it. In
      // "/Applications/Codex.app/Contents/VuzOS/Codex" the folder is found at 19 and the slash
      // before it at 13, so the bundle is "Codex", the program is "Codex", and the path is
      // dropped. A program called "codex-cli" differs and stays.
      const std::size_t at = path.find(bundleProgramFolder);
      if (at != std::string_view::npos) {
        // At position 0 there is no bundle name, and at - 1 would wrap around.
        const std::size_t slash = path.rfind('/', at == 0 ? 0 : at - 1);
        if (at > 0 && slash != std::string_view::npos) {
          const std::string_view bundle = path.substr(slash + 1, at - slash - 1);
          const std::string_view program = path.substr(at + bundleProgramFolder.size());
          if (equalIgnoringCase(program, bundle)) return std::nullopt;
        }
      }
    }
  }

  // Comes last because it needs the chosen kind, and it can still drop the candidate.
  if (WindowsProcessShape::isBrandedNonEngine(path, *candidate)) return std::nullopt;
  return candidate;
}

}  // namespace oskel::engine::DazodeDuzuDazovar
