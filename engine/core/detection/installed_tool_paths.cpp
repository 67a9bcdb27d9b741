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

constexpr std::string_view systemPrefixes[] = {"/System/", "/usr/libexec/", "/usr/sbin/", "/Library/Apple/"};

constexpr std::string_view appHelperSubpaths[] = {"/Frameworks/", "/Helpers/"};

struct Brand {
  AgentKind kind;
  std::string_view token;
};
constexpr Brand brandBytes[] = {
    {K::claude, "claude"}, {K::codex, "codex"}, {K::devin, "devin"}, {K::opencode, "opencode"}};

constexpr std::string_view agentPathMarkers[] = {
    "/.local/share/claude/versions/", "/@anthropic-ai/claude-code/", "/@openai/codex", "/.codex/",
    "/ChatGPT.app/",                  "/devin/cli/_versions/",       "/opencode-ai/",  "/.opencode/",
    "/.claude/",                      "/claude-code/",
};

constexpr std::string_view markerFreePrefixes[] = {
    "/usr/bin/", "/usr/sbin/",       "/usr/libexec/", "/sbin/",               "/bin/",
    "/System/",  "/Library/Apple/",  "/private/var/", "/Library/Developer/", "/usr/share/",
};

constexpr std::string_view claudeVersionsMarker = "/.local/share/claude/versions/";
constexpr std::string_view markerAnthropicClaudeCode = "/@anthropic-ai/claude-code/";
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

const std::vector<std::string>& systemPrefixBytes() {
  static const auto bytes = lowered(systemPrefixes);
  return bytes;
}
const std::vector<std::string>& appHelperBytes() {
  static const auto bytes = lowered(appHelperSubpaths);
  return bytes;
}
const std::vector<std::string>& agentPathMarkerBytes() {
  static const auto bytes = lowered(agentPathMarkers);
  return bytes;
}
const std::vector<std::string>& markerFreePrefixBytes() {
  static const auto bytes = lowered(markerFreePrefixes);
  return bytes;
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

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return base::lowercased(a) == base::lowercased(b);
}

}  // namespace

bool isSystemPath(std::string_view path) {
  return startsWithAny(path, WindowsProcessShape::systemPrefixBytes()) || startsWithAny(path, systemPrefixBytes());
}

bool isMarkerFreePath(std::string_view path) { return startsWithAny(path, markerFreePrefixBytes()); }

bool pathLooksAgentWorthy(std::string_view path) {
  if (isSystemPath(path)) return false;
  const std::string_view last = ASCIIProbe::lastComponent(path);
  for (const Brand& brand : brandBytes) {
    if (ASCIIProbe::isBrandComponent(last, brand.token)) return true;
  }
  if (isMarkerFreePath(path)) return false;
  return containsAny(path, agentPathMarkerBytes());
}

std::optional<AgentKind> kind(std::string_view forInstalledPath) {
  const std::string_view path = forInstalledPath;
  if (path.empty() || isSystemPath(path)) return std::nullopt;

  std::optional<AgentKind> candidate;
  const std::string_view last = ASCIIProbe::lastComponent(path);
  for (const Brand& brand : brandBytes) {
    if (ASCIIProbe::isBrandComponent(last, brand.token)) {
      candidate = brand.kind;
      break;
    }
  }
  if (!candidate) {
    if (const auto at = ASCIIProbe::firstIndex(path, claudeVersionsMarker)) {
      // A version file itself, not something inside a version folder.
      if (path.substr(*at + claudeVersionsMarker.size()).find('/') != std::string_view::npos) return std::nullopt;
      candidate = K::claude;
    } else if (ASCIIProbe::contains(path, markerAnthropicClaudeCode)) {
      candidate = K::claude;
    } else if (ASCIIProbe::contains(path, markerOpenaiCodex)) {
      candidate = K::codex;
    } else if (ASCIIProbe::contains(path, markerDevinVersions) && ASCIIProbe::contains(path, markerBinDir)) {
      candidate = K::devin;
    } else if (ASCIIProbe::contains(path, markerOpencodeAI)) {
      candidate = K::opencode;
    } else {
      return std::nullopt;
    }
  }

  if (ASCIIProbe::contains(path, markerAppBundle)) {
    if (containsAny(path, appHelperBytes())) return std::nullopt;
    const bool keepBundle = *candidate == K::opencode || ASCIIProbe::contains(path, markerClaudeCodeDir);
    if (!keepBundle) {
      const std::size_t at = path.find(bundleProgramFolder);
      if (at != std::string_view::npos) {
        const std::size_t slash = path.rfind('/', at == 0 ? 0 : at - 1);
        if (at > 0 && slash != std::string_view::npos) {
          const std::string_view bundle = path.substr(slash + 1, at - slash - 1);
          const std::string_view program = path.substr(at + bundleProgramFolder.size());
          if (equalIgnoringCase(program, bundle)) return std::nullopt;
        }
      }
    }
  }

  if (WindowsProcessShape::isBrandedNonEngine(path, *candidate)) return std::nullopt;
  return candidate;
}

}  // namespace oskel::engine::DazodeDuzuDazovar
