/*
 * Walks from each reported folder towards the repository behind it and collects what the disk says
 * on the way. One `Capture` serves one call: it canonicalises the home folder and the temporary
 * roots, then for each distinct path reads ".git", follows its "gitdir:" line to the git folder,
 * reads "commondir" there and follows that too. Each step needs the path the previous one
 * returned, so the first missing or rejected piece ends that path's walk, while what was already
 * gathered stays in `facts`.
 */
#include "engine/core/registry/project_identity_admission.h"

#include <set>

#include "base/utf8.h"

namespace oskel::engine {
namespace {

class Capture {
 public:
  Capture(const ProjectIdentityAdmission::Hook& hook, const ProjectPathFileCalls& calls,
          const ProjectIdentityAdmission::DriveType& driveType)
      : hook_(hook), calls_(calls), driveType_(driveType) {}

  std::optional<std::string> canonical(std::string_view text) {
    auto lexical = ProjectIdentity::lexicalPath(text);
    if (!lexical) return std::nullopt;
    // A refused path, such as a network share, still comes back in lexical form but leaves no
    // entry in `facts`.
    if (!ProjectIdentityAdmission::mayOpen(*lexical, driveType_)) return lexical;

    announce();
    std::string canonicalPath = *lexical;
    if (auto final = calls_.finalPath(ProjectIdentity::nativePath(*lexical))) {
      if (auto finalLexical = ProjectIdentity::lexicalPath(*final)) canonicalPath = *finalLexical;
    }
    // Recorded even when no final path was found; the path then maps to itself.
    facts.canonicalPaths.insert_or_assign(*lexical, canonicalPath);

    announce();
    auto mode = calls_.statMode(ProjectIdentity::nativePath(canonicalPath));
    if (mode && (*mode & ProjectIdentityAdmission::kSIfMt) == ProjectIdentityAdmission::kSIfDir) {
      facts.directories.insert(canonicalPath);
    }
    return canonicalPath;
  }

  std::optional<std::string> readMarker(const std::string& lexical) {
    using A = ProjectIdentityAdmission;
    if (!A::mayOpen(lexical, driveType_)) return std::nullopt;
    announce();
    int descriptor = calls_.open(ProjectIdentity::nativePath(lexical), A::kORdOnly | A::kONoFollow);
    if (descriptor < 0) return std::nullopt;
    // Declared only after the open succeeded, so each return below closes the descriptor exactly
    // once.
    struct Closer {
      const ProjectPathFileCalls& calls;
      int descriptor;
      ~Closer() { calls.close(descriptor); }
    } closer{calls_, descriptor};

    announce();
    auto status = calls_.fill(descriptor);
    // Asked of the descriptor, not the path, so type and size belong to the very file that is
    // read. Sizes from 1 to 4096 pass.
    if (!status || (status->mode & A::kSIfMt) != A::kSIfReg || status->size < 1 ||
        status->size > A::kMaxMarkerBytes) {
      return std::nullopt;
    }
    // One byte more than the largest size accepted shows a file that grew.
    std::string buffer(A::kMaxMarkerBytes + 1, '\0');
    announce();
    auto got = calls_.read(descriptor, buffer.data(), buffer.size());
    if (got < 1 || got > static_cast<std::int64_t>(A::kMaxMarkerBytes) ||
        static_cast<std::uint64_t>(got) != status->size) {
      return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(got));
    if (!base::isValidUtf8(buffer)) return std::nullopt;
    facts.markerContents.insert_or_assign(lexical, buffer);
    return buffer;
  }

  // The path a marker names, made absolute against `base`, canonicalised.
  std::optional<std::string> follow(std::string_view text, const std::string& base) {
    auto trimmed = base::trimWhitespaceAndNewlines(text);
    if (trimmed.empty() || trimmed.find_first_of("\n\r") != std::string_view::npos)
      return std::nullopt;
    // The ".." parts are later removed as text: "../.." against
    // "/C:/src/app/.git/worktrees/app-wt" gives "/C:/src/app/.git".
    std::string target = ProjectIdentity::isAbsoluteText(trimmed)
                             ? std::string(trimmed)
                             : base + "/" + std::string(trimmed);
    auto lexical = ProjectIdentity::lexicalPath(target);
    if (!lexical) return std::nullopt;
    return canonical(*lexical);
  }

  ProjectPathFacts facts;

 private:
  void announce() {
    if (hook_) hook_();
  }

  const ProjectIdentityAdmission::Hook& hook_;
  const ProjectPathFileCalls& calls_;
  const ProjectIdentityAdmission::DriveType& driveType_;
};

}  // namespace

bool ProjectIdentityAdmission::mayOpen(std::string_view lexical, const DriveType& driveType) {
  if (lexical.empty() || lexical[0] != '/') return false;
  // "/C:x" and "/1:/x" also count as drive forms here; the two checks after the rooted case turn
  // them away.
  bool driveForm = lexical.size() >= 3 && lexical[2] == ':';
  // A rooted path without a drive is a network share on Windows but an
  // ordinary local folder where the file system has one root: the platform's
  // answer for "/" tells which.
  if (!driveForm) return driveType("/") == kDriveFixed;
  if (lexical.size() > 3 && lexical[3] != '/') return false;
  char letter = lexical[1];
  bool isLetter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  if (!isLetter) return false;
  if (letter >= 'a') letter = static_cast<char>(letter - 'a' + 'A');
  std::string root{letter, ':', '\\'};
  // Only a remote answer refuses. A root of another type passes, and a file call that then fails
  // merely leaves out its fact.
  return driveType(root) != kDriveRemote;
}

ProjectPathFacts ProjectIdentityAdmission::capture(const std::vector<std::string>& paths,
                                                   const ProjectIdentityEnvironment& environment,
                                                   const Hook& onFilesystemCall) {
  static const ProjectPathFileCalls calls = ProjectPathFileCalls::platform();
  return capture(paths, environment, onFilesystemCall, calls, driveTypeLookup());
}

ProjectPathFacts ProjectIdentityAdmission::capture(const std::vector<std::string>& paths,
                                                   const ProjectIdentityEnvironment& environment,
                                                   const Hook& onFilesystemCall,
                                                   const ProjectPathFileCalls& calls,
                                                   const DriveType& driveType) {
  Capture capture(onFilesystemCall, calls, driveType);
  capture.canonical(environment.home);
  for (const auto& root : environment.temporaryRoots) capture.canonical(root);

  // Drops identical texts only; two spellings of one folder are walked separately. The views point
  // into `paths`, which outlives the set.
  std::set<std::string_view> distinct(paths.begin(), paths.end());
  constexpr std::string_view kGitdir = "gitdir:";
  for (auto path : distinct) {
    auto working = capture.canonical(path);
    if (!working) continue;
    auto gitText = capture.readMarker(*working + "/.git");
    if (!gitText || gitText->compare(0, kGitdir.size(), kGitdir) != 0) continue;
    auto gitFolder = capture.follow(std::string_view(*gitText).substr(kGitdir.size()), *working);
    if (!gitFolder) continue;
    auto commondir = capture.readMarker(*gitFolder + "/commondir");
    if (!commondir) continue;
    // The returned path is not needed: the call is made for the entries it adds to `facts`.
    capture.follow(*commondir, *gitFolder);
  }
  // `facts` is a member, not a local, so without the move it would be copied.
  return std::move(capture.facts);
}

}  // namespace oskel::engine
