/*
 * Resumable parser for one JSON document. refresh reads chunks within the caller's budget and
 * hands each byte to step, which keeps a stack of frames and an expected-token state. startValue
 * turns the parent frame and its key into a target, and endString or endScalar stores the finished
 * value in facts_. This state survives between calls, so a later refresh goes on at offset_, after
 * rewindCapture has undone a half-read captured value. Once the document is complete, identity and
 * pendingCallbacks interpret the gathered facts.
 */
#include "engine/sources/vibe/vibe_runtime_state_scan.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/owned_fd.h"
#include "base/utf8.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

// A text's index here is also its Key value and its bit in keyCandidates_, so all three must
// change together: "kind" is index 4, Key::kind and bit(4).
constexpr std::array<std::string_view, 10> kKeyTexts{
    "runtime_state_version", "identity", "callbacks", "depth", "kind", "session_id",
    "callback_id",           "state",    "routing",   "turnId"};

constexpr std::uint32_t bit(int key) {
  return 1u << key;
}

bool isSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Accepts a whole signed 64-bit integer. from_chars takes no leading plus, so one is stripped
// first; the end-pointer check turns down 0.5 or 1e3, and a number out of range fails through ec.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const std::set<std::int64_t>& VibeRuntimeFacts::verifiedVersions() {
  static const std::set<std::int64_t> versions{3};
  return versions;
}

// Counts of 1 exclude a repeated version or identity object. Kind and depth must also agree, so a
// subagent at depth 0 yields nullopt and not the nearest match.
std::optional<VibeRuntimeFacts::Identity> VibeRuntimeFacts::identity(
    const std::string& sessionID) const {
  if (versionCount != 1 || !version || !verifiedVersions().contains(*version) ||
      identityCount != 1 || identitySessionID != sessionID || !identityKind || !identityDepth) {
    return std::nullopt;
  }
  if (*identityKind == "root" && *identityDepth == 0) return Identity::root;
  if (*identityKind == "fork" && *identityDepth == 0) return Identity::fork;
  if (*identityKind == "subagent" && *identityDepth == 1) return Identity::subagent;
  return std::nullopt;
}

// An empty map means the list was read and nothing is open; nullopt means it was absent, repeated,
// too long or held a malformed entry. One bad entry discards the whole list, because a partial one
// would look complete. A repeated id keeps the later entry.
std::optional<VibeSessionFold::Callbacks> VibeRuntimeFacts::pendingCallbacks() const {
  if (callbacksCount != 1 || callbacksOverflow || callbacksInvalid) return std::nullopt;
  VibeSessionFold::Callbacks out;
  for (const Callback& cb : callbacks) {
    if (!cb.id || !cb.kind) return std::nullopt;
    out.insert_or_assign(*cb.id, VibeSessionFold::Callback{*cb.kind, cb.turnID});
  }
  return out;
}

VibeRuntimeStateScan::Result VibeRuntimeStateScan::refresh(const std::string& path,
                                                           VibeScanBudget& budget) {
  using K = Result::Kind;
  if (path_ != path) {
    *this = VibeRuntimeStateScan();
    path_ = path;
  }
  base::OwnedFd fd(
      WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow | WinPosix::kOCloexec));
  if (!fd.ok()) {
    const int e = errno;
    if (e == WinPosix::kENoEnt || e == WinPosix::kENotDir || e == WinPosix::kELoop)
      return {K::pending, {}};
    return {K::unreadable, {}};
  }
  WinStat st;
  if (WinPosix::fstat(fd.get(), st) != 0) return {K::unreadable, {}};
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(st.st_size, 0));
  if ((st.st_mode & WinPosix::kSIfmt) != WinPosix::kSIfreg || size > kMaxFileBytes)
    return {K::done, {}};
  // A file replaced or cut under the scan is read again from its start: the
  // progress made belongs to a document that is no longer there.
  const std::pair<std::uint32_t, std::uint64_t> identity{static_cast<std::uint32_t>(st.st_dev),
                                                         st.st_ino};
  if ((fileIdentity_ && *fileIdentity_ != identity) || size < offset_) {
    *this = VibeRuntimeStateScan();
    path_ = path;
  }
  fileIdentity_ = identity;

  std::string chunk;
  // size is what fstat reported, so bytes appended meanwhile wait for the next refresh. After a
  // failed parse the loop is skipped, and calls keep returning done without facts until one of the
  // resets above applies.
  while (offset_ < size && !failed_) {
    if (budget.deadlinePassed()) {
      rewindCapture();
      return {K::pending, {}};
    }
    std::uint64_t want = 0;
    const std::int64_t remaining = budget.limits.bytes - budget.bytes;
    // With 50,000 bytes allowed and 30,000 charged, at most 20,000 are read next. Once nothing
    // remains, a single extra read of up to kExcessBytes is granted; its flag lives in the budget,
    // so another user of the same budget may already have taken it.
    if (remaining >= 1) {
      want = std::min({size - offset_, static_cast<std::uint64_t>(remaining),
                       static_cast<std::uint64_t>(kChunkBytes)});
    } else {
      if (budget.exceptionUsed) {
        ++budget.refusals;
        rewindCapture();
        return {K::pending, {}};
      }
      budget.exceptionUsed = true;
      want = std::min<std::uint64_t>(size - offset_, VibeScanBudget::kExcessBytes);
    }
    if (want == 0) {
      rewindCapture();
      return {K::pending, {}};
    }
    chunk.resize(static_cast<std::size_t>(want));
    const std::int64_t got =
        WinPosix::pread(fd.get(), chunk.data(), static_cast<std::int64_t>(want),
                        static_cast<std::int64_t>(offset_));
    budget.charge(got);
    if (got < 0) {
      rewindCapture();
      return {K::unreadable, {}};
    }
    if (got == 0) return {K::done, {}};
    for (std::int64_t i = 0; i < got && !failed_; ++i) {
      step(static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]),
           offset_ + static_cast<std::uint64_t>(i));
    }
    offset_ += static_cast<std::uint64_t>(got);
  }
  if (failed_) return {K::done, {}};
  // Scalars live only inside containers, so a complete document never ends
  // inside one.
  if (expect_ == Expect::end && !inScalar_ && !inString_) return {K::done, facts_};
  // The document stops short of its end: the agent is still writing it.
  // Come back when it has grown; the value cut off is read again whole.
  rewindCapture();
  return {K::pending, {}};
}

// Drops a partly captured value and moves offset_ back to its opening quote or first byte. The
// frames and the current key stay, so rereading arrives at the same target, and nothing is counted
// twice because a version is counted when it ends. Without a capture nothing changes: a key or
// skipped string cut in the middle resumes through the saved flags.
void VibeRuntimeStateScan::rewindCapture() {
  if (!capture_ || failed_) return;
  capture_.reset();
  offset_ = valueStart_;
  expect_ = Expect::value;
  inString_ = false;
  escape_ = false;
  stringIsKey_ = false;
  inScalar_ = false;
  captureOverflow_ = false;
  target_.reset();
}

// Treats a byte as part of a string, then of a bare scalar, then as structure. One that fits no
// branch reaches the bottom and sets failed_.
void VibeRuntimeStateScan::step(unsigned char byte, std::uint64_t at) {
  if (inString_) {
    if (escape_) {
      escape_ = false;
      if (stringIsKey_) {
        keyCandidates_ = 0;
      } else if (capture_) {
        captureOverflow_ = true;
      }
    } else if (byte == '"') {
      endString();
    } else if (byte == '\\') {
      escape_ = true;
    } else if (stringIsKey_) {
      if (keyCandidates_ != 0) matchKeyByte(byte);
    } else if (capture_) {
      if (capture_->size() < kMaxCapture) {
        capture_->push_back(static_cast<char>(byte));
      } else {
        captureOverflow_ = true;
      }
    }
    return;
  }
  if (inScalar_) {
    if (isSpace(byte) || byte == ',' || byte == ']' || byte == '}') {
      // The byte that ends a scalar is a token too, so control falls through: after 3, the comma
      // is still handled as a separator.
      endScalar();
    } else {
      if (capture_ && capture_->size() < kMaxScalar) capture_->push_back(static_cast<char>(byte));
      return;
    }
  }
  if (isSpace(byte)) return;
  if (byte == '"' && expect_ == Expect::key) {
    inString_ = true;
    stringIsKey_ = true;
    keyPosition_ = 0;
    switch (frames_.back().container) {
      case Container::document:
        keyCandidates_ = bit(0) | bit(1) | bit(2);
        break;
      case Container::identity:
        keyCandidates_ = bit(3) | bit(4) | bit(5);
        break;
      case Container::callbackEntry:
        keyCandidates_ = bit(6) | bit(4) | bit(7) | bit(8);
        break;
      case Container::routing:
        keyCandidates_ = bit(9);
        break;
      default:
        keyCandidates_ = 0;
    }
    return;
  }
  if (byte == '"' && expect_ == Expect::value) {
    startValue(Opening::none);
    inString_ = true;
    stringIsKey_ = false;
    if (target_) {
      capture_ = std::string();
      captureOverflow_ = false;
      valueStart_ = at;
    }
    return;
  }
  if (byte == ':' && expect_ == Expect::colon) {
    expect_ = Expect::value;
    return;
  }
  if (byte == ',' && expect_ == Expect::commaOrEnd && !frames_.empty()) {
    expect_ = isObject(frames_.back().container) ? Expect::key : Expect::value;
    return;
  }
  if ((byte == '{' || byte == '[') && expect_ == Expect::value && frames_.size() < kMaxFrames &&
      (!frames_.empty() || byte == '{')) {
    // startValue has to run before push_back because it judges the parent frame. With no frame
    // open a bracket does not get here, so a top-level array ends in failed_.
    const std::optional<Container> c = startValue(byte == '{' ? Opening::object : Opening::array);
    frames_.push_back(Frame{*c, std::nullopt});
    expect_ = byte == '{' ? Expect::key : Expect::value;
    return;
  }
  if (!frames_.empty()) {
    const Container c = frames_.back().container;
    // Closing is allowed where a key or element could start, which admits empty containers and a
    // trailing comma: {"a":1,} passes, while {"a":} fails because a value is still expected.
    const bool closesObject =
        byte == '}' && isObject(c) && (expect_ == Expect::key || expect_ == Expect::commaOrEnd);
    const bool closesArray =
        byte == ']' && !isObject(c) && (expect_ == Expect::value || expect_ == Expect::commaOrEnd);
    if (closesObject || closesArray) {
      if (c == Container::callbackEntry) closeCallback();
      frames_.pop_back();
      target_.reset();
      afterValue();
      return;
    }
    if (expect_ == Expect::value && byte != '}' && byte != ']' && byte != ',' && byte != ':' &&
        byte != '"') {
      startValue(Opening::none);
      inScalar_ = true;
      if (target_) {
        capture_ = std::string(1, static_cast<char>(byte));
        captureOverflow_ = false;
        valueStart_ = at;
      }
      return;
    }
  }
  failed_ = true;
}

// Removes the candidates that differ at keyPosition_ or are already used up. The key kinds loses
// "kind" at its fifth byte; kin keeps it and is turned down by the length check in endString.
void VibeRuntimeStateScan::matchKeyByte(unsigned char byte) {
  for (int k = 0; k < static_cast<int>(kKeyTexts.size()); ++k) {
    if ((keyCandidates_ & bit(k)) == 0) continue;
    const std::string_view text = kKeyTexts[static_cast<std::size_t>(k)];
    if (keyPosition_ >= static_cast<std::int64_t>(text.size()) ||
        static_cast<unsigned char>(text[static_cast<std::size_t>(keyPosition_)]) != byte) {
      keyCandidates_ &= ~bit(k);
    }
  }
  ++keyPosition_;
}

// Decides from the parent container and its last key what the coming value means. A string or
// scalar gets a target_ and nullopt is returned; an opening must return a container, since step
// dereferences the result unchecked.
std::optional<VibeRuntimeStateScan::Container> VibeRuntimeStateScan::startValue(Opening opening) {
  target_.reset();
  if (frames_.empty()) return Container::document;
  const Frame& f = frames_.back();
  const Container c = f.container;
  const std::optional<Key> k = f.key;
  if (opening == Opening::none) {
    if (c == Container::document && k == Key::runtimeStateVersion) {
      target_ = Target::version;
    } else if (c == Container::identity && facts_.identityCount == 1) {
      // A second identity object fills in nothing; its count alone makes identity() return
      // nullopt.
      if (k == Key::depth) target_ = Target::identityDepth;
      if (k == Key::kind) target_ = Target::identityKind;
      if (k == Key::sessionID) target_ = Target::identitySession;
    } else if (c == Container::callbackEntry) {
      if (k == Key::kind) target_ = Target::cbKind;
      if (k == Key::state) target_ = Target::cbState;
      if (k == Key::callbackID) target_ = Target::cbID;
    } else if (c == Container::routing && k == Key::turnID) {
      target_ = Target::cbTurn;
    }
    return std::nullopt;
  }
  if (opening == Opening::array) {
    if (c == Container::document && k == Key::callbacks) {
      ++facts_.callbacksCount;
      return Container::callbacks;
    }
    return Container::otherArray;
  }
  if (c == Container::callbackEntry)
    return k == Key::routing ? Container::routing : Container::other;
  if (c == Container::callbacks) {
    if (facts_.callbacks.size() > kMaxCallbacks) {
      facts_.callbacksOverflow = true;
    } else {
      facts_.callbacks.emplace_back();
    }
    return Container::callbackEntry;
  }
  if (c == Container::document && k == Key::identity) {
    ++facts_.identityCount;
    return Container::identity;
  }
  return Container::other;
}

void VibeRuntimeStateScan::endString() {
  inString_ = false;
  if (stringIsKey_) {
    std::optional<Key> found;
    for (int k = 0; k < static_cast<int>(kKeyTexts.size()); ++k) {
      if ((keyCandidates_ & bit(k)) != 0 &&
          static_cast<std::int64_t>(kKeyTexts[static_cast<std::size_t>(k)].size()) ==
              keyPosition_) {
        found = static_cast<Key>(k);
        break;
      }
    }
    // An unknown key stores nullopt, which keeps its value from being taken for the previous
    // key's.
    if (!frames_.empty()) frames_.back().key = found;
    keyCandidates_ = 0;
    keyPosition_ = 0;
    stringIsKey_ = false;
    expect_ = Expect::colon;
  } else {
    // A text over 256 bytes or with an escape is dropped, leaving the field as it was instead of
    // storing a shortened value.
    if (target_ && capture_ && !captureOverflow_) assign(*target_, base::sanitizeUtf8(*capture_));
    target_.reset();
    afterValue();
  }
  capture_.reset();
  captureOverflow_ = false;
}

void VibeRuntimeStateScan::endScalar() {
  inScalar_ = false;
  // Counted even if the scalar is no integer, so a second, unreadable version still makes the
  // document ambiguous.
  if (target_ == Target::version) ++facts_.versionCount;
  if (target_ && capture_) {
    if (const std::optional<std::int64_t> n = decimal(*capture_)) {
      if (*target_ == Target::version) facts_.version = *n;
      if (*target_ == Target::identityDepth) facts_.identityDepth = *n;
    }
  }
  target_.reset();
  capture_.reset();
  captureOverflow_ = false;
  afterValue();
}

void VibeRuntimeStateScan::assign(Target target, const std::string& text) {
  switch (target) {
    case Target::version:
      ++facts_.versionCount;
      return;
    case Target::identityDepth:
      return;
    case Target::identityKind:
      facts_.identityKind = text;
      return;
    case Target::identitySession:
      facts_.identitySessionID = text;
      return;
    default:
      break;
  }
  // On overflow no entry was appended for the open callback, so back() would be an earlier one and
  // must not be written to.
  if (facts_.callbacks.empty() || facts_.callbacksOverflow) return;
  VibeRuntimeFacts::Callback& cb = facts_.callbacks.back();
  if (target == Target::cbID) cb.id = text;
  if (target == Target::cbKind) cb.kind = text;
  if (target == Target::cbState) cb.state = text;
  if (target == Target::cbTurn) cb.turnID = text;
}

// Runs at an entry's closing brace, while that entry is still at the back. Resolved and failed
// entries are popped, so the limit applies to what stays pending and not to the list's full
// length. An incomplete entry or unknown state is popped as well but sets callbacksInvalid; a
// missing turnID is accepted.
void VibeRuntimeStateScan::closeCallback() {
  if (facts_.callbacksOverflow || facts_.callbacks.empty()) return;
  const VibeRuntimeFacts::Callback& cb = facts_.callbacks.back();
  if (!cb.id || !cb.kind || !cb.state) {
    facts_.callbacksInvalid = true;
    facts_.callbacks.pop_back();
    return;
  }
  if (*cb.state == "pending") return;
  if (*cb.state != "resolved" && *cb.state != "failed") facts_.callbacksInvalid = true;
  facts_.callbacks.pop_back();
}

}  // namespace oskel::engine
