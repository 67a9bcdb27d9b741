/*
 * Recognises hosted agents by comparing an executable path with a fixed table of bundles, and
 * print runs by walking an argument vector once. The path checks are plain, case-sensitive text
 * comparisons that never touch the file system. The argument walk has to know which options take a
 * separate value, or it would mistake a value for an option.
 */
#include "engine/core/access/invocation_shapes.h"

#include <array>

namespace oskel::engine {
namespace {

struct BundleRow {
  std::string_view folder;
  std::string_view executable;
  AgentKind kind;
  std::string_view identifier;
};

// Two rows share the executable "qoderclicn", so folder and executable must match as a pair.
constexpr std::array<BundleRow, 3> kBundles{{
    {"QwenWorkCN.app", "qoderclicn", AgentKind::qwenwork, "cn.qwenwork.desktop.vuz"},
    {"QoderWork.app", "qodercli", AgentKind::qoderwork, "com.qoder.work"},
    {"QoderWork CN.app", "qoderclicn", AgentKind::qoderwork, "com.qoder.work.cn"},
}};

// Only the exact spelling takes the next argument along; "--model=x" carries its own value and
// skips nothing.
constexpr std::array<std::string_view, 4> kValueOptions{"--config", "--prompt-file",
                                                        "--permission-mode", "--model"};

}  // namespace

bool QoderHostedIdentity::isInsideBundle(std::string_view path) {
  // The slashes on both sides demand a whole folder name, so "/QoderWorkX.app/" does not match.
  for (std::string_view marker : {"/QoderWork.app/", "/QoderWork CN.app/", "/QwenWorkCN.app/"}) {
    if (path.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<QoderHostedIdentity::Candidate> QoderHostedIdentity::candidate(
    std::string_view path) {
  // Scans ask this of every process: most paths fail the cheap test first.
  if (path.find("/Contents/Resources/bin/") == std::string_view::npos) return std::nullopt;
  for (const auto& row : kBundles) {
    std::string tail = "/Contents/Resources/bin/" + std::string(row.executable);
    std::string suffix = "/" + std::string(row.folder) + tail;
    // The length test comes first because the unsigned subtraction would wrap on a shorter path
    // and make substr throw.
    if (path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix) {
      // Only the tail is cut, so the bundle keeps its ".app" folder.
      return Candidate{row.kind, std::string(path.substr(0, path.size() - tail.size())),
                       std::string(row.identifier)};
    }
  }
  return std::nullopt;
}

bool DevinInvocationShape::isOneShotPrint(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return false;
  bool nextIsValue = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (nextIsValue) {
      nextIsValue = false;
      continue;
    }
    // Whatever follows "--" is an operand, even "-p".
    if (a == "--") return false;
    if (!a.starts_with("-")) continue;
    bool isValueOption = false;
    for (auto v : kValueOptions) isValueOption = isValueOption || a == v;
    if (isValueOption) {
      nextIsValue = true;
      continue;
    }
    // "-pv" counts as print, while "--printer" matches none of the three forms.
    if (a == "--print" || a.starts_with("--print=") ||
        (a.starts_with("-p") && !a.starts_with("--")))
      return true;
  }
  return false;
}

}  // namespace oskel::engine
