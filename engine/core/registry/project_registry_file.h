#pragma once
// The stored form of the project registry: one compact JSON object with
// sorted keys, of format version 1, at most 16 MiB.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "engine/core/registry/project_registry.h"

namespace oskel::engine {

Json toJson(const ProjectRegistry::CarriedMap& v);
void fromJson(const Json& j, ProjectRegistry::CarriedMap& out);
Json toJson(const ProjectRegistry::Document& v);
void fromJson(const Json& j, ProjectRegistry::Document& out);

// The document's bytes as written: sorted keys, no white space.
base::Expected<std::string> encodeRegistryDocument(const ProjectRegistry::Document& document);
// The same with the workspaces and the allocations given, these in their
// order, each written as stored when `persisted` is set.
base::Expected<std::string> encodeRegistryDocument(
    const ProjectRegistry::Document& document,
    const std::map<std::string, WorkspaceIdentity>& workspaces,
    const std::vector<const ProjectAllocation*>& allocations, bool persisted);
// The length of what that writes, without writing it.
base::Expected<std::size_t> encodedRegistrySize(
    const ProjectRegistry::Document& document,
    const std::map<std::string, WorkspaceIdentity>& workspaces,
    const std::vector<const ProjectAllocation*>& allocations, bool persisted);
// The same writing rules for one piece of a document.
base::Expected<std::string> encodeRegistryPiece(const Json& piece);

// A registry text read into its document, keeping only what the document
// holds: its "version" (absent when the text is not a JSON object with an
// integer "version"), and the version-1 document or why it cannot be one.
// `unreadable` tells why the text itself could not be read (not JSON, too
// deep, or keeping more than its records may), beside the version and the
// document then absent.
struct RegistryReading {
  std::optional<std::string> unreadable;
  std::optional<std::int64_t> version;
  base::Expected<ProjectRegistry::Document> document = base::Error{"not read"};
};
RegistryReading readRegistry(std::string_view bytes, std::uint64_t limit);

// The "version" of a registry text, read before anything else; absent when
// the text is not a JSON object with an integer "version".
std::optional<std::int64_t> readRegistryVersion(std::string_view bytes);

// The rules a loaded version-1 document must keep; the first broken one.
std::optional<std::string> registryDocumentProblem(const ProjectRegistry::Document& document);

}  // namespace oskel::engine
