#pragma once
// The small brand marks drawn beside agents of four products: vector path
// data in a box of its own units. A consumer scales by its size / `Width`
// and shifts by -`X`, -`Y` times that scale.

#include <optional>
#include <string>
#include <string_view>

namespace oskel::settings {

struct AgentMarks {
  struct Mark {
    double X = 0;
    double Y = 0;
    double Width = 0;
    double Height = 0;
    std::string Path;                  // drawn fully opaque
    std::optional<std::string> Faint;  // drawn over it at reduced opacity
    bool operator==(const Mark&) const = default;
  };

  // The mark of a client word (exact, case-sensitive): claude, codex (the
  // "openai" mark), gemini, opencode; none for every other product.
  static std::optional<Mark> For(std::string_view client);
  // The mark by its own key: "claude", "openai", "gemini", "opencode".
  static std::optional<Mark> ByKey(std::string_view key);
};

}  // namespace oskel::settings
