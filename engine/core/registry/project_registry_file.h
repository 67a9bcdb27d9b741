#pragma once
// The stored form of the project registry: one compact JSON object with
// sorted keys, of format version 1, at most 16 MiB.

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "engine/core/registry/project_registry.h"

namespace oskel::engine {

Json toJson(const ProjectRegistry::Document& v);
void fromJson(const Json& j, ProjectRegistry::Document& out);

// The document's bytes as written: sorted keys, no white space.
base::Expected<std::string> encodeRegistryDocument(const ProjectRegistry::Document& document);
// The same writing rules for one piece of a document.
base::Expected<std::string> encodeRegistryPiece(const Json& piece);

// The "version" of a registry text, read before anything else; absent when
// the text is not a JSON object with an integer "version".
std::optional<std::int64_t> readRegistryVersion(std::string_view bytes);

// The rules a loaded version-1 document must keep; the first broken one.
std::optional<std::string> registryDocumentProblem(const ProjectRegistry::Document& document);

}  // namespace oskel::engine
