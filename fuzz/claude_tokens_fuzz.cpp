// Claude Code transcript lines as the token reader takes them. Input: a
// transcript, one line per line feed. Properties, against nlohmann's parser
// over valid UTF-8: a line the fast reader decodes is JSON, and a JSON line
// whose numbers are all plain integers decodes (an integer of any size
// included); a usage event comes only from a line that may carry one, with
// counts of at least 0; the walk to a line's "cwd" agrees with the decoded
// line wherever it answers.

#include <algorithm>

#include "base/json.h"
#include "base/utf8.h"
#include "engine/sources/tokens/claude/claude_transcript_parser.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

namespace {

// What the checks need of a line, read over it outside strings: how deep
// its brackets nest (past the fast reader's depth it decodes nothing), and
// whether no number has a fraction or an exponent (those can pass what a
// double holds, which the fast reader refuses and nlohmann does not).
struct LineShape {
  int depth = 0;
  bool plainIntegersOnly = true;
};

LineShape ShapeOf(std::string_view line) {
  LineShape shape;
  int depth = 0;
  bool inString = false, escaped = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      shape.depth = std::max(shape.depth, ++depth);
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c >= '0' && c <= '9' && i + 1 < line.size() &&
               (line[i + 1] == '.' || line[i + 1] == 'e' || line[i + 1] == 'E')) {
      shape.plainIntegersOnly = false;
    }
  }
  return shape;
}

void CheckLine(std::string_view line) {
  static const TokenCalendar calendar = TokenCalendar::utc();
  auto event = ClaudeTranscriptParser::event(line, "fallback", calendar);
  if (event) {
    fuzz::Check(ClaudeTranscriptParser::mayCarryUsage(line), "usage only where it may stand");
    for (const auto& count :
         {event->input, event->cacheRead, event->cacheCreate, event->cacheCreate1h, event->output})
      fuzz::Check(!count || *count >= 0, "counts are at least 0");
  }
  // The reader takes ill-formed UTF-8 as agents write it; nlohmann does not.
  const LineShape shape = ShapeOf(line);
  if (shape.depth > 256 || !base::isValidUtf8(line)) return;
  bool decoded = ClaudeTranscriptParser::decode(line).has_value();
  bool json = line.find('\0') == std::string_view::npos && base::Json::accept(line);
  if (decoded) fuzz::Check(json, "what the fast reader decodes is JSON");
  if (json && shape.plainIntegersOnly) fuzz::Check(decoded, "JSON with integers decodes");
  // The walk that finds a line's "cwd" without decoding it answers as the
  // decoded line does, or says it is unsure.
  if (const auto top = decoded ? ClaudeTranscriptParser::decode(line) : std::nullopt) {
    const auto walked = ClaudeTopLevelText::of(line, "cwd");
    const auto value = (*top)["cwd"];
    if (walked.found == ClaudeTopLevelText::Found::none)
      fuzz::Check(!value, "no outer cwd where the walk finds none");
    if (walked.found == ClaudeTopLevelText::Found::text)
      fuzz::Check(value && value->is_string() && value->get_string().value_unsafe() == walked.text,
                  "the walk's cwd is the decoded line's");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    CheckLine(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
