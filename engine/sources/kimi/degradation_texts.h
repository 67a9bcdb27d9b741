#pragma once
// A source's degradation texts for one scan: each text once, in the order it
// first occurred, joined with "; " into the snapshot's unavailable reason.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace oskel::engine {

class DegradationTexts {
 public:
  void add(const std::string& text) {
    if (std::find(texts_.begin(), texts_.end(), text) == texts_.end()) texts_.push_back(text);
  }
  std::optional<std::string> joined() const {
    if (texts_.empty()) return std::nullopt;
    std::string out;
    for (const auto& t : texts_) out += (out.empty() ? "" : "; ") + t;
    return out;
  }

 private:
  std::vector<std::string> texts_;
};

}  // namespace oskel::engine
