/*
 * Joins the pieces of a line across reads and passes finished lines to the handler. Feed takes one
 * line or fragment per turn of its loop; pending_ counts the bytes of the open line, held at the
 * front of buffer_. skipping_ outlasts a read, so the rest of an overlong line is dropped up to
 * its line feed.
 */
#include "common/link/line_splitter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace oskel::common {

LineSplitter::LineSplitter(std::size_t maxLineBytes) : maxLineBytes_(maxLineBytes) {
  if (maxLineBytes < kMinLineBytes) {
    throw std::out_of_range("maxLineBytes must be at least " + std::to_string(kMinLineBytes) +
                            ", not " + std::to_string(maxLineBytes));
  }
  buffer_.resize(kInitialBuffer);
}

void LineSplitter::Release() {
  pending_ = 0;
  if (buffer_.size() != kInitialBuffer) {
    // Resizing a vector down keeps its memory; swapping it with a small one frees it.
    std::vector<char> fresh(kInitialBuffer);
    buffer_.swap(fresh);
  }
}

bool LineSplitter::DropUnfinished() {
  bool unfinished = pending_ > 0 || skipping_;
  skipping_ = false;
  Release();
  return unfinished;
}

void LineSplitter::Deliver(std::string_view line, const LineHandler& handler) {
  if (line.size() >= 3 && std::memcmp(line.data(), "\xEF\xBB\xBF", 3) == 0) line.remove_prefix(3);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  handler(line);
}

void LineSplitter::Feed(std::string_view bytes, const LineHandler& handler) {
  while (!bytes.empty()) {
    const void* found = std::memchr(bytes.data(), '\n', bytes.size());
    bool ended = found != nullptr;
    std::size_t length =
        ended ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data())
              : bytes.size();
    std::string_view piece = bytes.substr(0, length);

    if (skipping_) {
      // dropped
    } else if (pending_ + piece.size() > maxLineBytes_) {
      // The limit counts raw bytes, including a carriage return or byte-order mark; exactly
      // maxLineBytes_ still passes.
      skipping_ = true;
      ++overlong_;
      Release();
    } else if (!ended || pending_ > 0) {
      std::size_t needed = pending_ + piece.size();
      if (needed > buffer_.size()) {
        std::size_t size = buffer_.size();
        while (size < needed) size *= 2;
        // For 40000 bytes, 16384 doubles to 65536; a limit of 50000 caps that and still fits them.
        buffer_.resize(std::min(size, maxLineBytes_));
      }
      std::memcpy(buffer_.data() + pending_, piece.data(), piece.size());
      pending_ = needed;
      if (ended) {
        std::size_t lineLength = pending_;
        pending_ = 0;
        Deliver(std::string_view(buffer_.data(), lineLength), handler);
        if (buffer_.size() > kKeepBufferUpTo) Release();
      }
    } else {
      Deliver(piece, handler);
    }

    if (!ended) return;
    skipping_ = false;
    bytes.remove_prefix(length + 1);
  }
}

}  // namespace oskel::common
