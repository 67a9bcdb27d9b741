// The project registry file. Properties: the version reads as nlohmann reads
// it; the records read straight from the text are the document's; a
// document read writes bytes that read back as the same document and
// write the same bytes again.

#include "engine/core/registry/project_registry_file.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto version = readRegistryVersion(text);
  auto document = base::decodeJson<ProjectRegistry::Document>(text, fuzz::kRecordLimits);
  // Read straight into records, the text gives what its document gives
  // (short of nesting past the reader's own depth).
  auto streamed = readRegistry(text, ProjectRegistry::kMaxDocumentBytes);
  if (!streamed.unreadable || !streamed.unreadable->starts_with("JSON nesting deeper")) {
    fuzz::Check(streamed.document.ok() == document.ok(), "records read as the document reads");
    if (document) fuzz::Check(*streamed.document == *document, "and hold the same");
  }
  if (!document) return 0;
  if (version) fuzz::Check(*version == document->version, "the version is the document's");
  registryDocumentProblem(*document);
  auto written = encodeRegistryDocument(*document);
  if (!written) return 0;
  auto back = base::decodeJson<ProjectRegistry::Document>(*written, {std::size_t{64} << 20, 256});
  fuzz::Check(back.ok() && *back == *document, "a written registry reads back");
  auto again = encodeRegistryDocument(*back);
  fuzz::Check(again.ok() && *again == *written, "and writes the same bytes");
  fuzz::Check(readRegistryVersion(*written) == document->version, "its version reads first");
  return 0;
}
