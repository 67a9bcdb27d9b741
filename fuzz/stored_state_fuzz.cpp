// The per-file token states that the token log caches store (Claude Code
// transcripts and Codex rollouts). Input: a byte choosing the kind, then the
// state's JSON. Properties: the direct reader (simdjson) and the tree coder
// take the same states; a state written by the direct writer reads back as
// itself and writes the bytes of the tree writer.

#include <simdjson.h>

#include "engine/sources/tokens/claude/claude_transcript_file_state.h"
#include "engine/sources/tokens/codex/codex_rollout_file_state.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

namespace {

template <class State>
void CheckState(std::string_view text) {
  static simdjson::dom::parser parser;
  auto tree = base::decodeJson<State>(text, fuzz::kRecordLimits);
  simdjson::dom::element root;
  bool parsed = parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS;
  State direct;
  bool read = parsed && State::readStored(root, direct);
  if (read && tree) fuzz::Check(direct == *tree, "both readers read the same state");
  if (!tree) return;

  std::string written;
  TokenJsonAppender out(written);
  tree->appendStored(out);
  if (!out.ok()) return;
  auto treeText = base::encodeJson(*tree);
  fuzz::Check(treeText.ok() && *treeText == written, "both writers write the same bytes");
  fuzz::Check(parser.parse(written).get(root) == simdjson::SUCCESS, "written, it is JSON");
  State back;
  fuzz::Check(State::readStored(root, back), "a written state reads back");
  fuzz::Check(back == *tree, "as the state written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  if (in.Byte() % 2)
    CheckState<CodexRolloutFileState>(in.Rest());
  else
    CheckState<ClaudeTranscriptFileState>(in.Rest());
  return 0;
}
