#include "rig/traced/pack_read.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "base/file_io.h"
#include "base/json_writer.h"

namespace oskel::rig::traced {

namespace {

using Kind = RigError::Kind;

// What the decompressor holds while it inflates: its state and the 32 KiB
// window of a raw stream, beside the piece of output it inflates into.
constexpr std::size_t kDecompressorBytes = 48 * 1024;
constexpr std::size_t kInflatePiece = 64 * 1024;
// How far what a read holds runs ahead of what it takes, or behind what it
// keeps, so that the account is asked once a step.
constexpr std::size_t kHoldStep = 64 * 1024;

}  // namespace

PackRead::PackRead(std::string what, std::size_t share, SceneMemory& memory)
    : what_(std::move(what)), share_(share), clock_(gfx::kBuildSeconds) {
  for (Part* part : {&forAWhile_, &kept_}) {
    part->Hold = std::make_unique<SceneMemory::Hold>(memory);
    // Neither waits for the builds in progress: what a read holds is given
    // back when it ends, or kept.
    part->Hold->Built();
  }
}

PackRead::~PackRead() = default;

bool PackRead::Hold(Part& part, std::size_t bytes) {
  if (bytes <= part.Bytes) return true;
  if (!part.Hold->GrowTo({bytes, 0, 0})) return false;
  part.Bytes = bytes;
  return true;
}

void PackRead::RoomHeld() const {
  throw RoomHeldError(what_ +
                      ": the scenes and documents alive in this process hold the room this "
                      "document needs");
}

void PackRead::Take(std::size_t bytes) {
  takenNow_ += bytes;
  // A step ahead when the account has room for it, so that it is not asked
  // at every buffer; all of it is given back when the read ends.
  if (takenNow_ > forAWhile_.Bytes && !Hold(forAWhile_, takenNow_ + kHoldStep) &&
      !Hold(forAWhile_, takenNow_))
    RoomHeld();
}

void PackRead::Give(std::size_t bytes) {
  takenNow_ -= std::min(bytes, takenNow_);
}

void PackRead::Keep(std::size_t bytes) {
  keptBytes_ += bytes;
  if (keptBytes_ > share_)
    throw RigError(Kind::InvalidData, what_ + ": the parsed document would keep more than " +
                                          std::to_string(share_ >> 20) + " MiB");
  // A step behind, so that the account is not asked at every value; what it
  // keeps is held exactly once the read ends.
  if (keptBytes_ >= kept_.Bytes + kHoldStep && !Hold(kept_, keptBytes_)) RoomHeld();
}

void PackRead::Look() {
  if (gfx::EndAsked()) throw gfx::WorkEnded("reading a pack's file stopped: its program is ending");
  if (clock_.Spent())
    throw BudgetError(what_ + ": reading it takes more than " +
                      base::formatShortestDouble(clock_.Seconds()) + " s of processor time");
}

std::unique_ptr<SceneMemory::Hold> PackRead::Finish() {
  Look();
  forAWhile_.Hold.reset();
  forAWhile_.Bytes = takenNow_ = 0;
  if (!Hold(kept_, keptBytes_)) RoomHeld();
  return std::move(kept_.Hold);
}

std::string PackRead::File(const std::string& path, std::size_t limit) {
  Look();
  // Taken before it is read, at the size it has now, and again after the
  // read for what it grew by meanwhile.
  std::error_code ec;
  const auto size = std::filesystem::file_size(
      std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  const std::size_t before =
      ec ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit));
  Take(before + 1);
  auto bytes = base::readFileLimited(path, limit);
  if (!bytes) throw RigError(Kind::FileSystem, path + ": " + bytes.error().message);
  if (bytes->capacity() > before + 1) Take(bytes->capacity() - before - 1);
  Look();
  return std::move(*bytes);
}

std::string PackRead::Inflate(std::string_view bytes, std::size_t limit) {
  Take(kDecompressorBytes + kInflatePiece);
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK)
    throw RigError(Kind::Decompressor, what_ + ": cannot start inflating");
  struct End {
    z_stream& s;
    ~End() { inflateEnd(&s); }
  } end{s};
  auto fail = [&](const std::string& why) {
    throw RigError(Kind::Decompressor, what_ + ": " + why);
  };
  std::string out;
  std::vector<char> piece(kInflatePiece);
  std::size_t fed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // The input is given a piece at a time too, so that a stream that takes
    // much input for little output is looked at as often.
    if (s.avail_in == 0 && fed < bytes.size()) {
      const std::size_t n = std::min(kLookEvery, bytes.size() - fed);
      s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + fed));
      s.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    s.next_out = reinterpret_cast<Bytef*>(piece.data());
    s.avail_out = static_cast<uInt>(piece.size());
    rc = inflate(&s, Z_NO_FLUSH);
    const std::size_t produced = piece.size() - s.avail_out;
    if (rc == Z_BUF_ERROR && produced == 0) fail("inflate: the stream ends early");
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      fail(std::string("inflate: ") + (s.msg ? s.msg : "broken stream"));
    if (out.size() + produced > limit)
      fail("its text inflates past " + std::to_string(limit) + " bytes");
    if (out.size() + produced > out.capacity()) {
      // The text's next room is taken before it is made, the old one given
      // back once the text has moved.
      const std::size_t was = out.capacity();
      const std::size_t room =
          std::min(limit, std::max({2 * was, out.size() + produced, kInflatePiece}));
      Take(room);
      out.reserve(room);
      Give(was);
    }
    out.append(piece.data(), produced);
    Look();
  }
  Give(kDecompressorBytes + kInflatePiece);
  return out;
}

base::Expected<base::Json> PackRead::Parse(
    std::string_view text, int depth,
    std::function<void(std::string_view parentKey, std::string_view key)> repeated) {
  base::JsonCosts costs;
  costs.keep = [this](std::size_t bytes) { Keep(bytes); };
  costs.buffers = [this](std::size_t bytes) { Take(bytes); };
  costs.look = [this] { Look(); };
  costs.lookEvery = kLookEvery;
  costs.repeated = std::move(repeated);
  // The read's own account bounds what the document keeps (a share of the
  // process's), and says so in its own words.
  return base::parseJson(text, {text.size(), depth, std::numeric_limits<std::size_t>::max()},
                         costs);
}

}  // namespace oskel::rig::traced
