#include "engine/sources/codex/codex_source.h"

#include <string_view>


namespace oskel::engine {
namespace {

// The last component of a path written with either separator.
std::string_view fileName(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool namesCodex(std::string_view candidate) {
  std::string lower(candidate);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "codex") return true;
  for (std::string_view prefix : {"codex-", "codex_", "codex."}) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

bool CodexSource::isCodexEngine(const ProcessRecord& process) {
  if (namesCodex(process.name())) return true;
  if (namesCodex(fileName(process.executable()))) return true;
  return !process.arguments().empty() && namesCodex(fileName(process.arguments().front()));
}

}  // namespace oskel::engine
