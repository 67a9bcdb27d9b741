#include "engine/sources/claude/claude_source.h"

#include <algorithm>
#include <string_view>

namespace oskel::engine {
namespace {

bool namesClaude(std::string_view path) {
  auto slash = path.rfind('/');
  std::string last(slash == std::string_view::npos ? path : path.substr(slash + 1));
  std::transform(last.begin(), last.end(), last.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return last.find("claude") != std::string::npos;
}

}  // namespace

bool ClaudeSource::looksLikeClaude(const ProcessRecord& process) {
  return namesClaude(process.name()) || namesClaude(process.executable()) ||
         (!process.arguments().empty() && namesClaude(process.arguments().front()));
}

}  // namespace oskel::engine
