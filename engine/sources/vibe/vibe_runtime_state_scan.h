#pragma once
// Reads a Vibe generation's runtime-state file incrementally, byte by byte,
// across as many scans as the budget needs, keeping no copy of the document:
// only the format version, the session's identity (root, fork or sub-agent)
// and its open callbacks are gathered. Strict about structure, lenient about
// content it does not look at.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/sources/vibe/vibe_scan_budget.h"
#include "engine/sources/vibe/vibe_session_fold.h"

namespace oskel::engine {

struct VibeRuntimeFacts {
  struct Callback {
    std::optional<std::string> id;
    std::optional<std::string> kind;
    std::optional<std::string> state;
    std::optional<std::string> turnID;
    bool operator==(const Callback&) const = default;
  };
  enum class Identity { root, fork, subagent };

  std::optional<std::int64_t> version;
  std::int64_t versionCount = 0;
  std::int64_t identityCount = 0;
  std::optional<std::string> identityKind;
  std::optional<std::int64_t> identityDepth;
  std::optional<std::string> identitySessionID;
  std::int64_t callbacksCount = 0;
  std::vector<Callback> callbacks;
  bool callbacksOverflow = false;
  bool callbacksInvalid = false;
  bool operator==(const VibeRuntimeFacts&) const = default;

  static const std::set<std::int64_t>& verifiedVersions();

  std::optional<Identity> identity(const std::string& sessionID) const;
  std::optional<VibeSessionFold::Callbacks> pendingCallbacks() const;
};

class VibeRuntimeStateScan {
 public:
  struct Result {
    enum class Kind { done, pending, unreadable };
    Kind kind = Kind::pending;
    std::optional<VibeRuntimeFacts> facts;  // with `done`, when read to its end without fault
    bool operator==(const Result&) const = default;
  };

  static constexpr std::uint64_t kMaxFileBytes = 64ULL * 1024 * 1024;
  static constexpr std::int64_t kChunkBytes = 256 * 1024;
  static constexpr std::size_t kMaxFrames = 512;
  static constexpr std::size_t kMaxCapture = 256;
  static constexpr std::size_t kMaxScalar = 32;
  static constexpr std::size_t kMaxCallbacks = 256;  // an entry beyond this many overflows

  Result refresh(const std::string& path, VibeScanBudget& budget);

  const std::optional<std::string>& path() const { return path_; }
  std::uint64_t offset() const { return offset_; }
  bool failed() const { return failed_; }

 private:
  enum class Expect { value, key, colon, commaOrEnd, end };
  enum class Container { document, identity, callbacks, callbackEntry, routing, other, otherArray };
  enum class Key : std::uint8_t {
    runtimeStateVersion,
    identity,
    callbacks,
    depth,
    kind,
    sessionID,
    callbackID,
    state,
    routing,
    turnID
  };
  enum class Target {
    version,
    identityDepth,
    identityKind,
    identitySession,
    cbID,
    cbKind,
    cbState,
    cbTurn
  };
  enum class Opening { none, object, array };
  struct Frame {
    Container container = Container::document;
    std::optional<Key> key;
  };

  static bool isObject(Container c) {
    return c != Container::callbacks && c != Container::otherArray;
  }

  void step(unsigned char byte, std::uint64_t at);
  void matchKeyByte(unsigned char byte);
  std::optional<Container> startValue(Opening opening);
  void endString();
  void endScalar();
  void assign(Target target, const std::string& text);
  void closeCallback();
  void rewindCapture();
  void afterValue() { expect_ = frames_.empty() ? Expect::end : Expect::commaOrEnd; }

  std::optional<std::string> path_;
  // The file the offset belongs to; another file at the path starts over.
  std::optional<std::pair<std::uint32_t, std::uint64_t>> fileIdentity_;
  std::uint64_t offset_ = 0;
  std::vector<Frame> frames_;
  Expect expect_ = Expect::value;
  bool inString_ = false;
  bool escape_ = false;
  bool stringIsKey_ = false;
  bool inScalar_ = false;
  std::uint32_t keyCandidates_ = 0;
  std::int64_t keyPosition_ = 0;
  std::optional<std::string> capture_;
  bool captureOverflow_ = false;
  std::uint64_t valueStart_ = 0;
  std::optional<Target> target_;
  VibeRuntimeFacts facts_;
  bool failed_ = false;
};

}  // namespace oskel::engine
