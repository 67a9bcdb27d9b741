// The project registry file. Properties: the version reads as nlohmann reads
// it; a document read writes bytes that read back as the same document and
// write the same bytes again.

#include "engine/core/registry/project_registry_file.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;
using namespace oskel::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto version = readRegistryVersion(text);
  auto document = base::decodeJson<ProjectRegistry::Document>(text, fuzz::kRecordLimits);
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
