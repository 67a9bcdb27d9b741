#pragma once
// A source's notes about what it could not observe, as its snapshot carries
// them: joined by "; " in `unavailableReason`, absent when there are none.

#include <optional>
#include <string>
#include <vector>

namespace oskel::engine {

inline std::optional<std::string> joinedSourceNotes(const std::vector<std::string>& notes) {
  if (notes.empty()) return std::nullopt;
  std::string text;
  for (const std::string& note : notes) {
    if (!text.empty()) text += "; ";
    text += note;
  }
  return text;
}

}  // namespace oskel::engine
