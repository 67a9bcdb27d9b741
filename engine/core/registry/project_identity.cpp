/*
 * Decides which project a working folder belongs to and what it is called. Paths are reduced to
 * one lexical form, then mapped once through the canonical paths in ProjectPathFacts; resolve
 * builds on this to choose an anchor folder, a key and a display name. Marker contents,
 * directories and batches come from the facts the caller passes in, not from opening files here.
 * Names need not be unique after resolve, so renamed and disambiguated work on a whole set and add
 * parent folders where different projects share a name.
 */
#include "engine/core/registry/project_identity.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/drive_path.h"
#include "base/utf8.h"

namespace oskel::engine {
namespace {

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char upperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Splits at "/" and skips empty pieces, so "//a//b/" gives a and b. The views point into path,
// which has to outlive the result.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The text before the last "/", or "/" when that "/" is the first character.
std::string parentOf(const std::string& lexical) {
  auto slash = lexical.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return lexical.substr(0, slash);
}

// The character after the root must be a slash, otherwise "/a/bc" would count as lying under
// "/a/b".
bool isAtOrUnder(const std::string& path, const std::string& root) {
  if (path == root) return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

}  // namespace

Json toJson(const DeclaredProjectBatch& v) {
  return JsonObjectWriter()
      .field("projectAnchor", v.projectAnchor)
      .field("container", v.container)
      .optional("parentProjectAnchor", v.parentProjectAnchor)
      .take();
}

void fromJson(const Json& j, DeclaredProjectBatch& out) {
  JsonObjectReader r(j, "a declared project batch");
  r.required("projectAnchor", out.projectAnchor);
  r.required("container", out.container);
  r.optional("parentProjectAnchor", out.parentProjectAnchor);
}

std::optional<std::string> ProjectIdentity::lexicalPath(std::string_view input) {
  std::string text(input);
  std::replace(text.begin(), text.end(), '\\', '/');
  // Accepts "c:" and "c:/x" but not "c:x", which Windows takes as relative to the drive's current
  // folder; that form stays as it is and fails the leading slash test below.
  if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':' &&
      (text.size() == 2 || text[2] == '/')) {
    text = std::string("/") + upperAscii(text[0]) + ":" + text.substr(2);
  }
  if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) return std::nullopt;

  std::vector<std::string_view> kept;
  for (auto piece : components(text)) {
    if (piece == ".") continue;
    if (piece == "..") {
      // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(piece);
  }
  std::string out;
  out.reserve(text.size());
  for (auto piece : kept) {
    out += '/';
    out += piece;
  }
  if (out.empty()) out = "/";
  return out;
}

std::string ProjectIdentity::nativePath(std::string_view lexical) {
  return base::withoutSlashBeforeDrive(lexical);
}

// The drive case goes through lexicalPath so that "C:x" does not count as absolute.
bool ProjectIdentity::isAbsoluteText(std::string_view text) {
  if (!text.empty() && (text[0] == '/' || text[0] == '\\')) return true;
  return text.size() >= 2 && text[1] == ':' && lexicalPath(text).has_value();
}

// Each part is preceded by its byte length, so parts containing colons or digits cannot run
// together: {"a", "b"} ends in "1:a1:b" and {"ab"} in "2:ab". A full key looks like
// "folder-v1:4:/a/b". Changing the format would give known projects new keys.
std::string ProjectIdentity::key(std::string_view scheme, const std::vector<std::string>& parts) {
  std::string out(scheme);
  out += ':';
  for (const auto& part : parts) {
    out += std::to_string(part.size());
    out += ':';
    out += part;
  }
  return out;
}

std::string ProjectIdentity::basename(std::string_view lexical) {
  auto pieces = components(lexical);
  if (pieces.empty()) return "/";
  return std::string(pieces.back());
}

// Yields nullopt just for text that lexicalPath refuses. A path with no entry, or whose entry is
// not absolute itself, stays in its lexical form. The lookup uses the lexical path, so the facts
// must be keyed that way.
std::optional<std::string> ProjectIdentity::canonical(std::string_view text,
                                                      const ProjectPathFacts& facts) {
  auto lexical = lexicalPath(text);
  if (!lexical) return std::nullopt;
  auto it = facts.canonicalPaths.find(*lexical);
  if (it != facts.canonicalPaths.end()) {
    // One lookup only: the entry is not looked up again.
    if (auto mapped = lexicalPath(it->second)) return mapped;
  }
  return lexical;
}

// Reads a path taken from a marker file, relative to parent unless it is absolute. Trimming comes
// first because such files usually end in a newline; a line break left after that means more than
// one line, and the text is refused.
std::optional<std::string> ProjectIdentity::childPath(std::string_view text,
                                                      const std::string& parent,
                                                      const ProjectPathFacts& facts) {
  auto trimmed = base::trimWhitespaceAndNewlines(text);
  if (trimmed.empty() || trimmed.find_first_of("\n\r") != std::string_view::npos)
    return std::nullopt;
  if (isAbsoluteText(trimmed)) return canonical(trimmed, facts);
  return canonical(parent + "/" + std::string(trimmed), facts);
}

std::optional<std::string> ProjectIdentity::repository(const std::string& folder,
                                                       const ProjectPathFacts& facts) {
  auto gitFile = facts.markerContents.find(folder + "/.git");
  if (gitFile == facts.markerContents.end()) return std::nullopt;
  constexpr std::string_view kPrefix = "gitdir:";
  if (gitFile->second.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  auto gitFolder =
      childPath(std::string_view(gitFile->second).substr(kPrefix.size()), folder, facts);
  if (!gitFolder || !facts.directories.contains(*gitFolder)) return std::nullopt;

  auto commondir = facts.markerContents.find(*gitFolder + "/commondir");
  if (commondir == facts.markerContents.end()) return std::nullopt;
  auto common = childPath(commondir->second, *gitFolder, facts);
  // The result is the folder above ".git", so a common folder with another name, as a bare
  // repository often has, gives none.
  if (!common || !common->ends_with("/.git") || !facts.directories.contains(*common))
    return std::nullopt;
  // Only the root folder of a linked worktree qualifies: its git folder lies
  // directly in the common folder's "worktrees".
  if (parentOf(*gitFolder) != *common + "/worktrees") return std::nullopt;
  return parentOf(*common);
}

// An unusable working path gives an unknown workspace. Otherwise the anchor comes from the
// worktree's repository, then from a declared batch, then from the folder itself. The key follows
// the anchor, while workingFolder keeps the place where work actually happens.
WorkspaceIdentity ProjectIdentity::resolve(const std::optional<std::string>& workingPath,
                                           ClientKind client,
                                           const std::optional<std::string>& sourceRoot,
                                           const ProjectIdentityEnvironment& environment,
                                           const ProjectPathFacts& facts) {
  std::optional<std::string> workingFolder;
  if (workingPath) workingFolder = canonical(*workingPath, facts);
  if (!workingFolder) {
    std::optional<std::string> root;
    if (sourceRoot) root = canonical(*sourceRoot, facts);
    WorkspaceIdentity unknown;
    // Unknown workspaces are grouped by client and source root, so those of one client with no
    // usable root share a single key.
    unknown.key =
        key("unknown-v1", {std::string(toString(client)), root.value_or("unresolved-source")});
    unknown.displayName = "Unknown workspace \xC2\xB7 " + std::string(toString(client));
    unknown.basis = ProjectBasis::unknown;
    return unknown;
  }
  const std::string& folder = *workingFolder;
  auto repo = repository(folder, facts);

  // Points into facts or stays null. The canonical folder is tried first, then the path exactly as
  // the caller gave it, which finds a batch recorded under the unmapped text.
  const DeclaredProjectBatch* batch = nullptr;
  if (auto it = facts.declaredBatches.find(folder); it != facts.declaredBatches.end()) {
    batch = &it->second;
  } else if (auto exact = facts.declaredBatches.find(*workingPath);
             exact != facts.declaredBatches.end()) {
    batch = &exact->second;
  }
  std::optional<std::string> batchAnchor;
  std::optional<std::string> batchContainer;
  bool batchApplies = false;
  if (batch) {
    batchAnchor = canonical(batch->projectAnchor, facts);
    batchContainer = canonical(batch->container, facts);
    // Being found is not enough: the batch applies when the folder lies at or below its container.
    batchApplies = batchContainer && isAtOrUnder(folder, *batchContainer);
  }

  bool anchorFromBatch = false;
  std::string anchor;
  if (repo) {
    anchor = *repo;
  } else if (batchApplies && batchAnchor) {
    anchor = *batchAnchor;
    anchorFromBatch = true;
  } else {
    anchor = folder;
  }

  auto home = canonical(environment.home, facts);
  bool temporary = false;
  for (const auto& root : environment.temporaryRoots) {
    auto canonicalRoot = canonical(root, facts);
    // The anchor is tested, not the folder, so a worktree placed in a temporary folder does not
    // count as temporary when its repository lies elsewhere.
    if (canonicalRoot && isAtOrUnder(anchor, *canonicalRoot)) {
      temporary = true;
      break;
    }
  }

  WorkspaceIdentity identity;
  std::string scheme;
  // Home and root are tested before temporary, so a home folder that lies in a temporary root
  // still gets home-v1.
  if (home && *home == anchor) {
    scheme = "home-v1";
    identity.displayName = "Home workspace";
    identity.basis = ProjectBasis::genericWorkspace;
  } else if (anchor == "/") {
    scheme = "root-v1";
    identity.displayName = "Root workspace";
    identity.basis = ProjectBasis::genericWorkspace;
  } else if (!repo && temporary && !anchorFromBatch) {
    // Reached just for a plain folder: a worktree or batch anchor stays a named project even under
    // a temporary root. Temporary folders share this display name, but their keys hold the anchor
    // and tell them apart.
    scheme = "temporary-v1";
    identity.displayName = "Temporary workspace";
    identity.basis = ProjectBasis::genericWorkspace;
  } else {
    scheme = "folder-v1";
    std::string name = basename(anchor);
    identity.displayName =
        environment.genericLauncherNames.contains(name) ? name + " workspace" : name;
    if (repo) {
      identity.basis = ProjectBasis::repositoryWorktree;
    } else if (batchApplies && batchAnchor) {
      identity.basis = ProjectBasis::declaredBatch;
    } else {
      identity.basis = ProjectBasis::folder;
    }
  }
  // Built from the anchor, so several worktrees of an ordinary repository folder "/r" share the
  // key "folder-v1:2:/r".
  identity.key = key(scheme, {anchor});
  identity.canonicalAnchor = anchor;
  identity.workingFolder = folder;
  if (repo) {
    identity.batchContainer = parentOf(folder);
    identity.batchParentAnchor = *repo;
  } else if (batchApplies) {
    identity.batchContainer = *batchContainer;
    std::optional<std::string> parent;
    if (batch->parentProjectAnchor) parent = canonical(*batch->parentProjectAnchor, facts);
    // A missing or unusable parent falls back to the project's own anchor, so batchParentAnchor is
    // set whenever batchContainer is.
    identity.batchParentAnchor = parent ? *parent : anchor;
  }
  return identity;
}

// Returns position and new name for the entries that need one, in ascending position. For
// "/a/x/app" and "/b/x/app", depth 1 gives x for both, so depth 2 decides and the names end in
// "/a/x" and "/b/x".
std::vector<std::pair<std::size_t, std::string>> ProjectIdentity::renamed(
    const std::vector<const WorkspaceIdentity*>& identities) {
  // Most names are held by one workspace alone: only runs of equal names,
  // found by sorting positions, need any further work.
  std::vector<std::uint32_t> byName(identities.size());
  for (std::size_t i = 0; i < identities.size(); ++i) byName[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(byName.begin(), byName.end(), [&](std::uint32_t a, std::uint32_t b) {
    return identities[a]->displayName < identities[b]->displayName;
  });

  auto parentComponents = [](const WorkspaceIdentity& w) {
    std::vector<std::string_view> parts;
    if (w.canonicalAnchor) {
      parts = components(*w.canonicalAnchor);
      if (!parts.empty()) parts.pop_back();
    }
    return parts;
  };
  auto suffix = [](const std::vector<std::string_view>& parts, std::size_t depth) {
    std::size_t take = std::min(depth, parts.size());
    std::string out;
    for (std::size_t i = parts.size() - take; i < parts.size(); ++i) {
      if (!out.empty()) out += '/';
      out += parts[i];
    }
    return out;
  };

  std::vector<std::pair<std::size_t, std::string>> out;
  std::vector<std::size_t> members;
  for (std::size_t run = 0; run < byName.size();) {
    std::size_t runEnd = run + 1;
    const std::string& name = identities[byName[run]]->displayName;
    while (runEnd < byName.size() && identities[byName[runEnd]]->displayName == name) ++runEnd;
    members.assign(byName.begin() + static_cast<std::ptrdiff_t>(run),
                   byName.begin() + static_cast<std::ptrdiff_t>(runEnd));
    run = runEnd;
    if (members.size() < 2) continue;
    std::sort(members.begin(), members.end());
    std::unordered_set<std::string_view> keys;
    for (auto i : members) keys.insert(identities[i]->key);
    // Entries with one key are the same project and may go on sharing a name.
    if (keys.size() < 2) continue;

    std::vector<std::vector<std::string_view>> parents;
    parents.reserve(members.size());
    for (auto i : members) parents.push_back(parentComponents(*identities[i]));

    // Members that get a suffix, each taking the shallowest depth at which
    // no project of another key has the same parent folders.
    std::vector<std::size_t> pending;
    std::size_t deepest = 1;
    for (std::size_t m = 0; m < members.size(); ++m) {
      const auto& self = *identities[members[m]];
      // These keep their plain name yet remain in members, so they still count as holders when
      // others look for a free suffix.
      if (self.basis == ProjectBasis::genericWorkspace || self.basis == ProjectBasis::unknown ||
          !self.canonicalAnchor) {
        continue;
      }
      pending.push_back(m);
      deepest = std::max(deepest, parents[m].size());
    }

    // Suffixes are compared as numbers: depth by depth, each member moves to
    // the node of a trie keyed by its previous node and its next parent
    // folder (from the end), so equal suffixes share a node. A member with
    // fewer parents keeps its whole path's node. Each depth is one pass over
    // the group: the work grows with members times depth, not their square.
    struct Step {
      std::uint32_t node;
      std::string_view folder;
      bool operator==(const Step&) const = default;
    };
    struct StepHash {
      std::size_t operator()(const Step& s) const {
        return std::hash<std::string_view>{}(s.folder) ^
               (static_cast<std::size_t>(s.node) * 0x9E3779B97F4A7C15ULL);
      }
    };
    std::unordered_map<Step, std::uint32_t, StepHash> trie;
    std::vector<std::uint32_t> node(members.size(), 0);
    std::vector<std::size_t> chosenDepth(members.size(), 0);
    struct Holder {
      std::string_view key;
      bool shared = false;  // a project of another key has the same suffix
    };
    std::unordered_map<std::uint32_t, Holder> holders;
    for (std::size_t depth = 1; depth <= deepest && !pending.empty(); ++depth) {
      for (std::size_t m = 0; m < members.size(); ++m) {
        const auto& own = parents[m];
        if (own.size() < depth) continue;
        auto next = static_cast<std::uint32_t>(trie.size() + 1);
        node[m] = trie.try_emplace(Step{node[m], own[own.size() - depth]}, next).first->second;
      }
      holders.clear();
      for (std::size_t m = 0; m < members.size(); ++m) {
        const std::string_view key = identities[members[m]]->key;
        auto [it, fresh] = holders.try_emplace(node[m], Holder{key});
        // Members with equal keys may share a suffix; the flag goes up when a different key
        // arrives at the same node.
        if (!fresh && it->second.key != key) it->second.shared = true;
      }
      // A member leaves when its suffix is free or its own parent folders run out. As deepest
      // covers each pending member, none is left without a depth.
      std::erase_if(pending, [&](std::size_t m) {
        // At least 1, so an anchor directly below the root settles at depth 1 with an empty
        // suffix, and "/app" is shown as "app · /".
        const std::size_t maxDepth = std::max<std::size_t>(1, parents[m].size());
        if (holders[node[m]].shared && depth < maxDepth) return false;
        chosenDepth[m] = depth;
        return true;
      });
    }
    for (std::size_t m = 0; m < members.size(); ++m) {
      if (chosenDepth[m] == 0) continue;
      out.emplace_back(members[m], name + " \xC2\xB7 /" + suffix(parents[m], chosenDepth[m]));
    }
  }
  // Groups were visited in name order, so the positions have to be sorted again.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<WorkspaceIdentity> ProjectIdentity::disambiguated(
    const std::vector<WorkspaceIdentity>& identities) {
  std::vector<const WorkspaceIdentity*> all;
  all.reserve(identities.size());
  for (const auto& identity : identities) all.push_back(&identity);
  // renamed reads the caller's identities through pointers while new names go into this copy, so
  // the input stays unchanged.
  std::vector<WorkspaceIdentity> out = identities;
  for (auto& [i, name] : renamed(all)) out[i].displayName = std::move(name);
  return out;
}

}  // namespace oskel::engine
