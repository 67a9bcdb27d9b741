/*
 * Turns a growing transcript file into snapshots by remembering how far it has read. refresh
 * compares the file's device, inode and size with the stored identity_ and offset_, then returns
 * the cached snapshot, reads the appended bytes or starts over through reset. Both reading paths
 * end in consume, which cuts the bytes at line feeds, has parse fill builder_ and moves offset_
 * past the last complete line. reset clears identity_ when its read fails, and that is how refresh
 * learns of the failure.
 */
#include "engine/sources/tail/session_transcript_reader.h"

#include <algorithm>

#include "engine/core/access/win_posix.h"
#include "engine/sources/tail/claude_timeline_parser.h"
#include "engine/sources/tail/codex_timeline_parser.h"
#include "engine/sources/tail/transcript_line.h"

namespace oskel::engine {

SessionTranscriptReader::Settings& SessionTranscriptReader::settings() {
  static Settings shared;
  return shared;
}

SessionTranscriptReader::SessionTranscriptReader(std::string url, Format format,
                                                 TailFileOpener open)
    : url_(std::move(url)),
      format_(format),
      open_(std::move(open)),
      builder_(settings().maxEntries) {}

std::optional<SessionTranscriptReader> SessionTranscriptReader::forKind(const std::string& path,
                                                                        AgentKind kind) {
  if (kind == AgentKind::claude) return SessionTranscriptReader(path, Format::claude);
  if (kind == AgentKind::codex) return SessionTranscriptReader(path, Format::codex);
  return std::nullopt;
}

std::optional<TranscriptSnapshot> SessionTranscriptReader::refresh() {
  WinStat status;
  if (WinPosix::stat(url_, true, status) != 0) return std::nullopt;
  // A negative size would turn into a huge unsigned one below.
  if (status.st_size < 0) status.st_size = 0;
  const LogTail::Stamp stamp = LogTail::stampOf(status);
  const Identity now{stamp.dev, stamp.ino};
  const std::uint64_t size = stamp.size;

  // offset_ stands after the last consumed line feed, so a size below it means that consumed bytes
  // are gone and builder_ no longer matches the file.
  if (!identity_ || *identity_ != now || size < offset_) {
    identity_ = now;
    reset(size);
  } else if (size == offset_ && last_) {
    return last_;  // a changed modification time alone makes no new snapshot
  } else if (size - offset_ > settings().maxAppendBytes) {
    reset(size);
  } else {
    auto bytes = read(offset_, static_cast<std::int64_t>(size - offset_));
    if (!bytes) return std::nullopt;
    consume(*bytes, offset_, false);
  }
  if (!identity_) return std::nullopt;

  TranscriptSnapshot snapshot;
  snapshot.task = builder_.task;
  snapshot.entries = builder_.entries;
  // Steps can be missing for two reasons: the builder trimmed its list, or the window began after
  // the file's start.
  snapshot.olderOmitted = builder_.dropped || !startedAtZero_;
  snapshot.fileSize = size;
  snapshot.modifiedAt =
      base::Instant::fromUnixSeconds(static_cast<double>(status.st_mtimespec.tv_sec));
  last_ = snapshot;
  return snapshot;
}

void SessionTranscriptReader::reset(std::uint64_t size) {
  const Settings& s = settings();
  reset(size, s.tailBytes);
  // A window that reached the file's start has no more to give, and a cleared identity_ means the
  // first read failed. The second pass rebuilds the builder, so no step appears twice.
  if (builder_.entries.size() < s.minEntries && !startedAtZero_ && identity_ &&
      s.tailBytes < s.wideTailBytes)
    reset(size, s.wideTailBytes);
}

void SessionTranscriptReader::reset(std::uint64_t size, std::int64_t window) {
  const Settings& s = settings();
  builder_ = TranscriptBuilder(s.maxEntries);
  sawItems_ = false;
  last_.reset();
  // A file of 5,000,000 bytes with a window of 2,097,152 starts at 2,902,848; one no larger than
  // the window starts at 0.
  const auto span = static_cast<std::uint64_t>(std::max<std::int64_t>(window, 0));
  startedAtZero_ = size <= span;
  const std::uint64_t start = startedAtZero_ ? 0 : size - span;

  if (!startedAtZero_) {
    // The task is the first real prompt, which lies at the file's start.
    if (auto head = read(0, s.headBytes)) {
      // The scan fills a throwaway builder, so the head's steps stay out of the entries and the
      // task alone is carried over. Positions count from 0, which gives the task the id it would
      // get if the whole file were read.
      TranscriptBuilder scratch(8);
      bool scratchSawItems = false;
      std::string_view rest = *head;
      std::uint64_t position = 0;
      for (std::size_t lf; !scratch.task && (lf = rest.find('\n')) != std::string_view::npos;) {
        const std::string_view line = rest.substr(0, lf);
        if (!line.empty()) parse(format_, line, std::to_string(position), scratch, scratchSawItems);
        rest.remove_prefix(lf + 1);
        position += lf + 1;
      }
      if (scratch.task) builder_.setTaskIfMissing(*scratch.task);
    }
  }

  offset_ = start;
  auto bytes = read(start, static_cast<std::int64_t>(size - start));
  if (!bytes) {
    identity_.reset();  // the next refresh restarts
    return;
  }
  consume(*bytes, start, !startedAtZero_);
}

std::optional<std::string> SessionTranscriptReader::read(std::uint64_t from,
                                                         std::int64_t count) const {
  if (count <= 0) return std::string();
  auto file = open_(url_);
  if (!file) return std::nullopt;
  std::string bytes;
  // A read may return less than asked, so the loop goes on until count is reached or the file
  // ends. A failure midway discards the bytes gathered so far.
  while (static_cast<std::int64_t>(bytes.size()) < count) {
    auto chunk = file->read(from + bytes.size(), count - static_cast<std::int64_t>(bytes.size()));
    if (!chunk) return std::nullopt;
    if (chunk->empty()) break;  // the end of the file
    bytes += *chunk;
  }
  LogTail::countRead(bytes.size());
  return bytes;
}

void SessionTranscriptReader::consume(std::string_view bytes, std::uint64_t base,
                                      bool dropFirstPartial) {
  std::size_t position = 0;
  if (dropFirstPartial) {
    const std::size_t lf = bytes.find('\n');
    // offset_ keeps the window's start here, so the next refresh that finds growth within the
    // append limit reads this stretch again.
    if (lf == std::string_view::npos) return;
    position = lf + 1;
  }
  for (std::size_t lf; (lf = bytes.find('\n', position)) != std::string_view::npos;
       position = lf + 1) {
    const std::string_view line = bytes.substr(position, lf - position);
    if (!line.empty()) parse(format_, line, std::to_string(base + position), builder_, sawItems_);
  }
  offset_ = base + position;  // a line still being written is read again once complete
}

void SessionTranscriptReader::parse(Format format, std::string_view line, const std::string& id,
                                    TranscriptBuilder& into, bool& sawItems) {
  const auto object = decodeTranscriptObject(line);
  if (!object) return;
  if (format == Format::claude)
    ClaudeTimelineParser::consume(*object, id, into);
  else
    CodexTimelineParser::consume(*object, id, into, sawItems);
}

}  // namespace oskel::engine
