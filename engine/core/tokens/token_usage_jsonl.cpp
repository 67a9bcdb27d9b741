/*
 * Reads a file of JSON lines in chunks from a given offset, passes each line to a callback, and
 * reports how far complete lines reach. A line that a chunk leaves unfinished is collected in
 * PendingLine while JSONTailState follows its structure byte by byte. At the end of the file that
 * tracker helps decide whether a last line without a line feed already counts. If it does not, the
 * pending line is returned as a ResumeState, from which a later call goes on without rereading it.
 * The conversions at the end write that state as JSON and refuse stored values that a scan could
 * not have produced.
 */
#include "engine/core/tokens/token_usage_jsonl.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/owned_fd.h"
#include "base/per_thread.h"
#include "engine/core/access/win_posix.h"

namespace oskel::engine {
namespace {

using Kind = TokenUsageJsonl::ScalarState::Kind;
using NumberState = TokenUsageJsonl::NumberState;

constexpr std::string_view kTrue = "true";
constexpr std::string_view kFalse = "false";
constexpr std::string_view kNull = "null";

bool isJsonWhitespace(std::uint8_t b) {
  return b == 9 || b == 10 || b == 13 || b == 32;
}
bool isJsonDigit(std::uint8_t b) {
  return b >= '0' && b <= '9';
}

// Called only for the three literal kinds, so the default stands for null.
std::string_view literalOf(Kind kind) {
  switch (kind) {
    case Kind::trueLiteral:
      return kTrue;
    case Kind::falseLiteral:
      return kFalse;
    default:
      return kNull;
  }
}

// Whether the pending line at the end of the file is one complete JSON value.
bool hasCompleteJSONTail(const TokenUsageJsonl::JSONTailState& tail, bool truncated,
                         std::int64_t lineBytes, const std::string& buffer) {
  // Nothing but white space is pending, which is no value to hand out.
  if (!tail.sawNonWhitespace) return false;
  const auto& s = tail.scalarState;
  switch (s.kind) {
    case Kind::trueLiteral:
    case Kind::falseLiteral:
    case Kind::nullLiteral:
      if (s.matched != static_cast<std::int64_t>(literalOf(s.kind).size())) return false;
      break;
    case Kind::number:
      // A number is complete only when white space follows it: 12 at the end of the file may yet
      // become 123.
      if (s.number != NumberState::finished && s.number != NumberState::invalid) return false;
      break;
    case Kind::notScalar:
      // Open brackets or an open string mean that more is to come: {"a":[1 has depth 2.
      if (tail.containerDepth != 0 || tail.insideString) return false;
      break;
    case Kind::invalid:
      break;
  }
  // The buffer holds just the beginning of a truncated line, so there is nothing whole to parse
  // and the tracker's answer has to do.
  if (truncated) return true;
  // The JSON parser takes a NUL for the end of its input and would accept
  // the value before it.
  return lineBytes == static_cast<std::int64_t>(buffer.size()) &&
         buffer.find('\0') == std::string::npos && Json::accept(buffer);
}

// The line being assembled across chunks and calls.
struct PendingLine {
  // Holds at most the first prefixBytes bytes of the line, while lineBytes counts all of them; the
  // two sizes part once the line outgrows the prefix.
  std::string buffer;
  std::int64_t lineBytes = 0;
  bool truncated = false;
  std::int64_t lineStartOffset = 0;
  TokenUsageJsonl::JSONTailState tail;

  // Leaves lineStartOffset as it is; whoever ends a line must set it to the start of the next.
  void clear() {
    buffer.clear();
    lineBytes = 0;
    truncated = false;
    tail = {};
  }
};

}  // namespace

// One step of the JSON number grammar; the first byte's state is set by JSONTailState::append.
// -0.5e3 and a space go through sign, zero, decimalPoint, fraction, exponentMarker, exponentDigits
// and finished.
NumberState TokenUsageJsonl::appending(NumberState state, std::uint8_t b) {
  const bool digit = isJsonDigit(b);
  const bool exponent = b == 'e' || b == 'E';
  const bool ws = isJsonWhitespace(b);
  switch (state) {
    case NumberState::sign:
      if (b == '0') return NumberState::zero;
      return digit ? NumberState::integer : NumberState::invalid;
    // No digit may follow a leading zero, so 01 is invalid.
    case NumberState::zero:
      if (b == '.') return NumberState::decimalPoint;
      if (exponent) return NumberState::exponentMarker;
      return ws ? NumberState::finished : NumberState::invalid;
    case NumberState::integer:
      if (digit) return NumberState::integer;
      if (b == '.') return NumberState::decimalPoint;
      if (exponent) return NumberState::exponentMarker;
      return ws ? NumberState::finished : NumberState::invalid;
    case NumberState::decimalPoint:
      return digit ? NumberState::fraction : NumberState::invalid;
    case NumberState::fraction:
      if (digit) return NumberState::fraction;
      if (exponent) return NumberState::exponentMarker;
      return ws ? NumberState::finished : NumberState::invalid;
    case NumberState::exponentMarker:
      if (digit) return NumberState::exponentDigits;
      return (b == '+' || b == '-') ? NumberState::exponentSign : NumberState::invalid;
    case NumberState::exponentSign:
      return digit ? NumberState::exponentDigits : NumberState::invalid;
    case NumberState::exponentDigits:
      if (digit) return NumberState::exponentDigits;
      return ws ? NumberState::finished : NumberState::invalid;
    // More white space may follow the number, but a second value on the line, as in 1 2, makes it
    // invalid.
    case NumberState::finished:
      return ws ? NumberState::finished : NumberState::invalid;
    case NumberState::invalid:
      return NumberState::invalid;
  }
  return NumberState::invalid;
}

// Compares only the progress that belongs to the kind; a value left in the other field does not
// make two states differ.
bool TokenUsageJsonl::ScalarState::operator==(const ScalarState& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::trueLiteral:
    case Kind::falseLiteral:
    case Kind::nullLiteral:
      return matched == other.matched;
    case Kind::number:
      return number == other.number;
    default:
      return true;
  }
}

// matched counts the letters seen, the first included, so it is also the index of the letter
// expected next. After the last letter only white space is accepted, and it leaves the count
// unchanged.
std::optional<std::int64_t> TokenUsageJsonl::JSONTailState::advanceLiteral(
    std::uint8_t b, std::string_view expected, std::int64_t matched) {
  if (matched < static_cast<std::int64_t>(expected.size())) {
    if (matched >= 0 && b == static_cast<std::uint8_t>(expected[static_cast<std::size_t>(matched)]))
      return matched + 1;
    return std::nullopt;
  }
  if (isJsonWhitespace(b)) return matched;
  return std::nullopt;
}

// Answers whether a scalar took the byte. False sends it on to appendContainer, which handles
// objects, arrays and top-level strings.
bool TokenUsageJsonl::JSONTailState::appendScalar(std::uint8_t b) {
  switch (scalarState.kind) {
    case Kind::trueLiteral:
    case Kind::falseLiteral:
    case Kind::nullLiteral: {
      auto next = advanceLiteral(b, literalOf(scalarState.kind), scalarState.matched);
      if (next) {
        scalarState.matched = *next;
      } else {
        // No byte leads out of invalid; only the reset at the end of the line does.
        scalarState = ScalarState{Kind::invalid};
      }
      return true;
    }
    case Kind::number:
      scalarState.number = appending(scalarState.number, b);
      return true;
    case Kind::invalid:
      return true;
    case Kind::notScalar:
      return false;
  }
  return false;
}

void TokenUsageJsonl::JSONTailState::appendContainer(std::uint8_t b) {
  if (insideString) {
    if (escaping) {
      escaping = false;
    } else if (b == '"') {
      insideString = false;
    } else if (b == '\\') {
      escaping = true;
    }
    return;
  }
  if (b == '[' || b == '{') {
    ++containerDepth;
  } else if (b == ']' || b == '}') {
    // Stops at zero, so a surplus closing bracket cannot cancel an opening one that comes later.
    // Brackets are counted without matching their kinds; for a line held whole, the parser decides
    // that.
    containerDepth = std::max<std::int64_t>(0, containerDepth - 1);
  } else if (b == '"') {
    insideString = true;
  }
}

void TokenUsageJsonl::JSONTailState::append(std::uint8_t b) {
  // The first byte that is not white space settles the kind for the rest of the line. Objects,
  // arrays and strings keep the kind notScalar and are followed through the depth and the string
  // flags.
  if (!sawNonWhitespace) {
    if (isJsonWhitespace(b)) return;
    sawNonWhitespace = true;
    if (b == '[' || b == '{') {
      containerDepth = 1;
    } else if (b == '"') {
      insideString = true;
    } else if (b == '-') {
      scalarState = ScalarState{Kind::number, 0, NumberState::sign};
    } else if (b == '0') {
      scalarState = ScalarState{Kind::number, 0, NumberState::zero};
    } else if (b >= '1' && b <= '9') {
      scalarState = ScalarState{Kind::number, 0, NumberState::integer};
    } else if (b == 't') {
      scalarState = ScalarState{Kind::trueLiteral, 1};
    } else if (b == 'f') {
      scalarState = ScalarState{Kind::falseLiteral, 1};
    } else if (b == 'n') {
      scalarState = ScalarState{Kind::nullLiteral, 1};
    } else {
      scalarState = ScalarState{Kind::invalid};
    }
    return;
  }
  if (!appendScalar(b)) appendContainer(b);
}

// Must leave the same state as feeding the bytes one at a time; it only skips runs that cannot
// change it.
void TokenUsageJsonl::JSONTailState::append(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    // A pending escape has to go through the single-byte append first, or a quote behind a
    // backslash at the end of the last chunk would be taken for the string's end.
    if (sawNonWhitespace && scalarState.kind == Kind::notScalar && insideString && !escaping) {
      // Inside a string only the quotation mark and the backslash matter.
      while (p < end && *p != '"' && *p != '\\') ++p;
      if (p == end) break;
    } else if (scalarState.kind == Kind::invalid) {
      break;  // takes every byte and changes nothing
    }
    append(static_cast<std::uint8_t>(*p++));
  }
}

namespace {

// The read buffer of one call. Its memory comes from the last call on the
// same thread and goes back to the next one: fresh memory for every file
// would be mapped in and cleared page by page as the first read fills it.
// It starts on a page boundary: the kernel copies a read into it a good
// deal slower when the buffer starts at some offsets into a cache line (16
// bytes in, where a plain allocation puts it). A call made inside another
// (a fork's prefix read from within a line) gets memory of its own.
class ChunkBuffer {
 public:
  // The size must be at least 1: an emptied slot has size 0 and would otherwise pass for a fitting
  // one that holds no memory.
  explicit ChunkBuffer(std::size_t size) {
    Spare& spare = base::PerThread<SpareChunkTag, Spare>();
    if (spare.size >= size) {
      held_ = std::move(spare.held);
      size_ = spare.size;
      // Marks the slot as taken, so that a buffer made while this one lives allocates for itself.
      spare.size = 0;
    } else {
      // The extra 4095 bytes leave room to move the start up to a page boundary and still have
      // size bytes behind it. The memory is not initialised.
      held_.reset(new char[size + kAlignment - 1]);
      size_ = size;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(held_.get());
    // An address 16 bytes past a boundary is moved on by 4080. The outer remainder turns a step of
    // 4096 into 0 for an address that is already aligned.
    data_ = held_.get() + ((kAlignment - at % kAlignment) % kAlignment);
  }
  ~ChunkBuffer() {
    Spare* spare = base::PerThreadIfMade<SpareChunkTag, Spare>();
    // The larger block stays for the next call and the smaller one is freed. The slot stays
    // bounded because scanBounded asks for kChunkBytes at most.
    if (spare != nullptr && size_ > spare->size) {
      spare->held = std::move(held_);
      spare->size = size_;
    }
  }
  // Two copies would both try to hand the same memory back to the slot.
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;

  char* get() const { return data_; }

 private:
  static constexpr std::size_t kAlignment = 4096;
  struct Spare {
    std::unique_ptr<char[]> held;  // `size` usable bytes after alignment
    std::size_t size = 0;
  };
  struct SpareChunkTag;

  std::unique_ptr<char[]> held_;
  std::size_t size_ = 0;
  char* data_ = nullptr;
};

}  // namespace

base::Expected<TokenUsageJsonl::ScanProgress, TokenUsageJsonl::ReadError>
TokenUsageJsonl::scanBounded(const std::string& path, const Options& options,
                             const std::function<void(const Line&)>& onLine) {
  base::OwnedFd fd(WinPosix::open(path, WinPosix::kORdonly | WinPosix::kONofollow));
  if (!fd.ok()) {
    // Saved before the message is built, since allocating the string may change errno.
    const int error = errno;
    return ReadError{error, "cannot open " + path};
  }
  // A resume state takes precedence over options.offset, and negative offsets count as 0.
  const std::int64_t start = options.resumeState
                                 ? std::max<std::int64_t>(0, options.resumeState->offset)
                                 : std::max<std::int64_t>(0, options.offset);

  PendingLine line;
  line.buffer.reserve(4096);
  // The pending line continues from the stored prefix and counts, and its earlier bytes are not
  // read again. The state therefore fits only a file whose bytes before the offset are unchanged.
  if (options.resumeState) {
    const auto& r = *options.resumeState;
    line.buffer = r.prefix;
    line.lineBytes = r.lineBytes;
    line.truncated = r.truncated;
    line.lineStartOffset = r.lineStartOffset;
    line.tail = r.jsonTailState;
  } else {
    line.lineStartOffset = start;
  }
  // Starts at the pending line's beginning, not at the read position, so a call that completes no
  // line does not report those bytes as committed.
  std::int64_t committed = line.lineStartOffset;

  std::optional<std::int64_t> size;
  // If this fails, size stays empty: the buffer then gets its full size, and a call ended by its
  // byte limit cannot tell that it reached the end of the file.
  if (WinStat st; WinPosix::fstat(fd.get(), st) == 0) size = st.st_size;

  const std::int64_t prefixBytes = std::max<std::int64_t>(0, options.prefixBytes);
  // A line is marked truncated beyond either limit, but the buffer is cut by prefixBytes alone.
  // With a prefix of 100 and a maximum of 50, a line of 80 bytes is kept whole and still marked.
  const std::int64_t keepLimit = std::min(prefixBytes, options.maxLineBytes);
  // Sized to what is left of the file and not zeroed: the read fills it.
  std::int64_t capacity = kChunkBytes;
  // With 10,000 bytes left this gives 10,001. The lower bound also covers a file that is now
  // shorter than start, where the difference is negative.
  if (size) capacity = std::clamp<std::int64_t>(*size - start + 1, 4096, kChunkBytes);
  // A limit of zero or less still gives a buffer of one byte, as ChunkBuffer needs; the loop then
  // stops before it reads.
  if (options.maxBytesToRead)
    capacity = std::min(capacity, std::max<std::int64_t>(1, *options.maxBytesToRead));
  ChunkBuffer chunk(static_cast<std::size_t>(capacity));
  std::int64_t readSoFar = 0;

  const auto handOut = [&](std::int64_t endOffset) {
    onLine(Line{line.buffer, line.truncated, line.lineStartOffset, endOffset});
    line.clear();
  };
  const auto addPiece = [&](std::string_view piece) {
    if (piece.empty()) return;
    // The total grows by the whole piece even when little of it is stored: with a prefix of 10 and
    // 8 bytes held, a piece of 5 adds 2 to the buffer, brings lineBytes to 13 and marks the line
    // truncated.
    line.lineBytes += static_cast<std::int64_t>(piece.size());
    const std::int64_t room = prefixBytes - static_cast<std::int64_t>(line.buffer.size());
    if (room > 0)
      line.buffer.append(
          piece.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(room, piece.size()))));
    if (line.lineBytes > keepLimit) line.truncated = true;
  };
  // Hands out a last line that is complete without its line feed and commits up to the end. If the
  // line feed is written later, the next scan meets it as an empty line, which is not reported, so
  // the line does not come twice. An incomplete tail stays pending.
  const auto endOfFile = [&] {
    if (!hasCompleteJSONTail(line.tail, line.truncated, line.lineBytes, line.buffer)) return;
    const std::int64_t end = start + readSoFar;
    if (line.lineBytes > 0) handOut(end);
    committed = end;
    line.lineStartOffset = end;
  };

  while (true) {
    // Not asked before the first read, so a callback that always says stop still lets one chunk
    // through and repeated calls advance.
    if (options.shouldStop && readSoFar > 0 && options.shouldStop(readSoFar)) break;
    std::int64_t want = capacity;
    if (options.maxBytesToRead) {
      const std::int64_t remaining = *options.maxBytesToRead - readSoFar;
      if (remaining <= 0) {
        // The limit can fall exactly on the end of the file, where no further read would come back
        // with 0 to announce it; the size taken at the start stands in for that.
        if (size && start + readSoFar >= *size) endOfFile();
        break;
      }
      want = std::min(remaining, capacity);
    }
    const std::int64_t got = WinPosix::pread(fd.get(), chunk.get(), want, start + readSoFar);
    if (got < 0) {
      // Lines already passed to the callback are not taken back, and the error carries no offset
      // to go on from.
      const int error = errno;
      return ReadError{error, "cannot read " + path};
    }
    // Only an empty read counts as the end; a short one is processed and the loop reads again.
    if (got == 0) {
      endOfFile();
      break;
    }
    const std::int64_t chunkStart = start + readSoFar;
    readSoFar += got;
    const char* data = chunk.get();
    std::size_t pos = 0;
    const auto length = static_cast<std::size_t>(got);
    while (pos < length) {
      const void* found = std::memchr(data + pos, '\n', length - pos);
      if (!found) {
        // Only the bytes after the last line feed can still matter to the
        // tracker: every line feed starts it afresh.
        const std::string_view rest(data + pos, length - pos);
        line.tail.append(rest);
        addPiece(rest);
        break;
      }
      const auto lf = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      // The offset just behind the line feed. For a chunk at 100 holding ab, a line feed and cd,
      // the first line runs from 100 to 103, and cd stays pending with its start at 103.
      const std::int64_t endOffset = chunkStart + static_cast<std::int64_t>(lf) + 1;
      // Excludes the line feed but keeps a carriage return before it, so a line holding just a
      // carriage return is not empty and is handed out.
      const std::string_view piece(data + pos, lf - pos);
      if (line.lineBytes == 0 && !piece.empty()) {
        // A whole line inside the chunk is handed out where it lies.
        const auto bytes = static_cast<std::int64_t>(piece.size());
        onLine(Line{piece.substr(0, static_cast<std::size_t>(std::min(prefixBytes, bytes))),
                    bytes > keepLimit, line.lineStartOffset, endOffset});
        line.clear();
        committed = endOffset;
        line.lineStartOffset = endOffset;
        pos = lf + 1;
        continue;
      }
      // This line began in an earlier chunk or call, or is empty. Its last piece need not go
      // through the tracker, because the line feed itself proves that the line has ended.
      addPiece(piece);
      if (line.lineBytes > 0) {
        handOut(endOffset);
      } else {
        // An empty line is not reported, but the offsets below still move past it.
        line.tail = {};
      }
      committed = endOffset;
      line.lineStartOffset = endOffset;
      pos = lf + 1;
    }
  }

  ScanProgress progress;
  progress.committedOffset = committed;
  progress.readOffset = start + readSoFar;
  // The line's start plus lineBytes equals the read offset here, the relation that reading a
  // stored state checks. With nothing pending, the committed offset alone is enough to go on.
  if (line.lineBytes > 0) {
    progress.resumeState = ResumeState{progress.readOffset, line.lineStartOffset, line.buffer,
                                       line.lineBytes,      line.truncated,       line.tail};
  }
  return progress;
}

namespace {

// These texts are what a stored state contains, and both directions use this table. Changing one
// makes states written earlier unreadable.
constexpr std::array<base::EnumText<NumberState>, 10> kNumberStates{{
    {NumberState::sign, "sign"},
    {NumberState::zero, "zero"},
    {NumberState::integer, "integer"},
    {NumberState::decimalPoint, "decimalPoint"},
    {NumberState::fraction, "fraction"},
    {NumberState::exponentMarker, "exponentMarker"},
    {NumberState::exponentSign, "exponentSign"},
    {NumberState::exponentDigits, "exponentDigits"},
    {NumberState::finished, "finished"},
    {NumberState::invalid, "invalid"},
}};

constexpr std::array<base::EnumText<Kind>, 6> kScalarKinds{{
    {Kind::notScalar, "notScalar"},
    {Kind::trueLiteral, "trueLiteral"},
    {Kind::falseLiteral, "falseLiteral"},
    {Kind::nullLiteral, "nullLiteral"},
    {Kind::number, "number"},
    {Kind::invalid, "invalid"},
}};

// Enumerations are written as an object whose single key is the case and whose value holds its
// data under _0, if it has any: {"trueLiteral":{"_0":3}} or {"number":{"_0":{"zero":{}}}}.
Json caseObject(std::string_view name, Json payload) {
  Json o = Json::object();
  o[std::string(name)] = std::move(payload);
  return o;
}

// The one member of an enumeration object.
std::pair<std::string, const Json*> onlyCase(const Json& j) {
  // The returned pointer leads into j, which must outlive it. The size check below comes before
  // begin() is read, so there is a member to point to.
  if (!j.is_object()) base::throwWrongType("an enumeration object", j);
  if (j.size() != 1) base::throwDecode("Invalid number of keys found, expected one.");
  auto it = j.begin();
  return {it.key(), &it.value()};
}

Json toJson(NumberState v) {
  return caseObject(base::enumToText(v, kNumberStates), Json::object());
}

NumberState numberFromJson(const Json& j) {
  auto [name, payload] = onlyCase(j);
  auto value = base::enumFromText(name, kNumberStates);
  if (!value) base::throwDecode("\"" + name + "\" is not a number state");
  return *value;
}

Json toJson(const TokenUsageJsonl::ScalarState& v) {
  const auto name = base::enumToText(v.kind, kScalarKinds);
  switch (v.kind) {
    case Kind::trueLiteral:
    case Kind::falseLiteral:
    case Kind::nullLiteral:
      return caseObject(name, Json{{"_0", v.matched}});
    case Kind::number:
      return caseObject(name, Json{{"_0", toJson(v.number)}});
    default:
      return caseObject(name, Json::object());
  }
}

TokenUsageJsonl::ScalarState scalarFromJson(const Json& j) {
  auto [name, payload] = onlyCase(j);
  auto kind = base::enumFromText(name, kScalarKinds);
  if (!kind) base::throwDecode("\"" + name + "\" is not a scalar state");
  TokenUsageJsonl::ScalarState s{*kind};
  if (*kind == Kind::trueLiteral || *kind == Kind::falseLiteral || *kind == Kind::nullLiteral) {
    JsonObjectReader r(*payload, "a literal state");
    r.required("_0", s.matched);
    // The kind is set by the first letter, so progress starts at 1, and it ends at the word's
    // length: 1 to 4 for true, 1 to 5 for false.
    if (s.matched < 1 || s.matched > static_cast<std::int64_t>(literalOf(*kind).size()))
      base::throwDecode("literal progress out of range");
  } else if (*kind == Kind::number) {
    JsonObjectReader r(*payload, "a number state");
    s.number = r.requiredWith("_0", numberFromJson);
  } else if (!payload->is_object()) {
    base::throwWrongType("an object", *payload);
  }
  return s;
}

}  // namespace

Json toJson(const TokenUsageJsonl::JSONTailState& v) {
  return JsonObjectWriter()
      .field("containerDepth", v.containerDepth)
      .field("insideString", v.insideString)
      .field("escaping", v.escaping)
      .field("sawNonWhitespace", v.sawNonWhitespace)
      .raw("scalarState", toJson(v.scalarState))
      .take();
}

// Reads into a local first, so a missing or wrong member throws and leaves out as it was.
void fromJson(const Json& j, TokenUsageJsonl::JSONTailState& out) {
  JsonObjectReader r(j, "a JSON tail state");
  TokenUsageJsonl::JSONTailState t;
  r.required("containerDepth", t.containerDepth);
  r.required("insideString", t.insideString);
  r.required("escaping", t.escaping);
  r.required("sawNonWhitespace", t.sawNonWhitespace);
  t.scalarState = r.requiredWith("scalarState", scalarFromJson);
  // The tracker never goes below zero, and a negative depth would shift every later count.
  if (t.containerDepth < 0) base::throwDecode("negative container depth");
  out = t;
}

// The prefix is stored as base64 because it is raw bytes: a cut can split a multi-byte character,
// and a JSON string has to be valid Unicode.
Json toJson(const TokenUsageJsonl::ResumeState& v) {
  return JsonObjectWriter()
      .field("offset", v.offset)
      .field("lineStartOffset", v.lineStartOffset)
      .field("prefix", base::encodeBase64(v.prefix))
      .field("lineBytes", v.lineBytes)
      .field("truncated", v.truncated)
      .raw("jsonTailState", toJson(v.jsonTailState))
      .take();
}

void fromJson(const Json& j, TokenUsageJsonl::ResumeState& out) {
  JsonObjectReader r(j, "a resume state");
  TokenUsageJsonl::ResumeState s;
  r.required("offset", s.offset);
  r.required("lineStartOffset", s.lineStartOffset);
  const auto prefix = base::decodeBase64(r.required<std::string>("prefix"));
  if (!prefix) base::throwDecode("prefix: not base64");
  s.prefix = *prefix;
  r.required("lineBytes", s.lineBytes);
  r.required("truncated", s.truncated);
  r.required("jsonTailState", s.jsonTailState);
  // A pending line covers exactly the bytes from its start to the read offset: begun at 100 and
  // read to 140, it has 40 bytes and a prefix of at most 40. A state without pending bytes is
  // never written, hence the minimum of 1.
  if (s.lineStartOffset < 0 || s.offset < s.lineStartOffset || s.lineBytes < 1 ||
      s.lineBytes < static_cast<std::int64_t>(s.prefix.size()) ||
      s.offset - s.lineStartOffset != s.lineBytes)
    base::throwDecode("a resume state that no read could have left");
  out = std::move(s);
}

}  // namespace oskel::engine
