/*
 * Turns an archive file into entries and their data in one forward pass. Open picks a Source by
 * the leading bytes: one hands out the raw file, the other decodes blocks, and the parser sees the
 * same entry stream either way. ReadEntry parses a header and notes its blobs in `blobs_`; their
 * bytes follow in the stream, so ReadData or the following Next has to consume them before another
 * header can be found. An EndOfStream raised below is turned into ArchiveFormatException by Next
 * and ReadData.
 */
#include "shop/store/apple_archive_reader.h"

#include <zlib.h>

#include <cstring>

#include "base/utf8.h"
#include "shop/archive/lzfse.h"

namespace oskel::shop {
namespace {

// The stream ended where more bytes were due; each caller names the place.
struct EndOfStream {};

// A short read sets eofbit and failbit but not badbit, so the end of the file comes back as a
// smaller count and a real I/O error throws. Reading on after the end gives 0.
std::size_t readFile(std::ifstream& file, std::span<std::uint8_t> out) {
  file.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (file.bad()) throw std::ios_base::failure("archive read failed");
  return static_cast<std::size_t>(file.gcount());
}

// Reads until `out` is full or the source ends; the count read.
std::size_t readUpTo(AppleArchiveReader::Source& source, std::span<std::uint8_t> out) {
  // A Source may return less than asked, for example at a block border, so a short count is not
  // yet the end; 0 is.
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = source.Read(out.subspan(done));
    if (n == 0) break;
    done += n;
  }
  return done;
}

void readExactly(AppleArchiveReader::Source& source, std::span<std::uint8_t> out) {
  if (readUpTo(source, out) != out.size()) throw EndOfStream{};
}

// Sizes in the pbz container are big-endian, those in entry headers little-endian.
std::uint64_t bigEndian(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// `n` is at most 8. Starts at the last byte, the most significant one: 06 00 with `n` 2 gives 6.
std::uint64_t littleEndian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Counts the bytes after reading them: a file of exactly `limit_` bytes passes, and the read that
// goes beyond it throws.
class BoundedStream : public AppleArchiveReader::Source {
 public:
  BoundedStream(std::ifstream& file, std::int64_t limit) : file_(file), limit_(limit) {}
  std::size_t Read(std::span<std::uint8_t> out) override {
    std::size_t n = readFile(file_, out);
    read_ += static_cast<std::int64_t>(n);
    if (read_ > limit_) throw ArchiveFormatException("archive larger than allowed");
    return n;
  }

 private:
  std::ifstream& file_;
  std::int64_t limit_;
  std::int64_t read_ = 0;
};

// The payload has to yield `size` bytes, no fewer and no more. NextBlock keeps both lengths
// between 1 and 64 MiB, so the uInt casts lose nothing.
std::vector<std::uint8_t> inflateBlock(std::span<const std::uint8_t> payload, std::uint64_t size) {
  z_stream z{};
  // Negative window bits select raw DEFLATE, without a zlib header or checksum.
  if (inflateInit2(&z, -15) != Z_OK) throw std::bad_alloc();
  std::vector<std::uint8_t> out(size);
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(size);
  int rc = Z_OK;
  // When the input runs out early, inflate returns Z_BUF_ERROR and the loop ends with room left in
  // `out`, which becomes the "deflate block" error.
  while (z.avail_out > 0) {
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
  }
  bool full = z.avail_out == 0;
  bool extra = false;
  // The output can fill before the stream's end marker is seen, so one more byte of room is
  // offered: a stream of 6 bytes with a `size` of 3 writes into `probe` and is refused.
  // Z_BUF_ERROR here means that no further byte could be produced, which is accepted.
  if (full && rc != Z_STREAM_END) {
    std::uint8_t probe = 0;
    z.next_out = &probe;
    z.avail_out = 1;
    int more = inflate(&z, Z_NO_FLUSH);
    extra = z.avail_out == 0;
    if (more != Z_OK && more != Z_STREAM_END && more != Z_BUF_ERROR) full = false;
  }
  inflateEnd(&z);
  if (!full) throw ArchiveFormatException("deflate block");
  if (extra) throw ArchiveFormatException("deflate block size");
  return out;
}

// Keeps one decoded block in memory. `position_` is the next byte to hand out; when it equals the
// block's size another block is loaded, which also holds at the start, when both are 0.
class PbzStream : public AppleArchiveReader::Source {
 public:
  PbzStream(std::ifstream& file, std::int64_t limit) : file_(file), limit_(limit) {
    // Three magic bytes, the compression letter, then the largest decoded block size in 8 bytes.
    std::uint8_t header[12];
    if (readFile(file_, header) != sizeof header)
      throw ArchiveFormatException("truncated stream header");
    compression_ = static_cast<char>(header[3]);
    if (compression_ != 'e' && compression_ != 'z')
      throw ArchiveFormatException(std::string("unsupported compression '") + compression_ + "'");
    blockSize_ = bigEndian(header + 4);
    if (blockSize_ < 1 ||
        blockSize_ > static_cast<std::uint64_t>(AppleArchiveReader::kMaxBlockSize))
      throw ArchiveFormatException("block size");
  }

  std::size_t Read(std::span<std::uint8_t> out) override {
    if (out.empty()) return 0;
    while (position_ == block_.size()) {
      if (!NextBlock()) return 0;
    }
    std::size_t n = std::min(out.size(), block_.size() - position_);
    std::memcpy(out.data(), block_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  bool NextBlock() {
    std::uint8_t header[16];
    std::size_t got = 0;
    while (got < sizeof header) {
      std::size_t n = readFile(file_, std::span(header + got, sizeof header - got));
      if (n == 0) break;
      got += n;
    }
    // Ending on a block border is the regular end of the container; 1 to 15 header bytes are a
    // fault.
    if (got == 0) return false;
    if (got < sizeof header) throw ArchiveFormatException("truncated block header");
    std::uint64_t u = bigEndian(header), c = bigEndian(header + 8);
    if (u == 0 || u > blockSize_ || c == 0 ||
        c > static_cast<std::uint64_t>(AppleArchiveReader::kMaxBlockSize))
      throw ArchiveFormatException("block sizes");
    // Tests the claimed size before the payload is allocated or decoded. `u` is at most 64 MiB
    // here, so the sum does not wrap.
    if (total_ + u > static_cast<std::uint64_t>(limit_))
      throw ArchiveFormatException("archive larger than allowed");
    std::vector<std::uint8_t> payload(c);
    if (readFile(file_, payload) != c) throw EndOfStream{};
    // Equal sizes mark a block stored as it is, whatever the compression letter says.
    if (c == u) {
      block_ = std::move(payload);
    } else if (compression_ == 'e') {
      block_ = Lzfse::Decode(payload, u);
    } else {
      block_ = inflateBlock(payload, u);
    }
    position_ = 0;
    total_ += u;
    return true;
  }

  std::ifstream& file_;
  std::int64_t limit_;
  char compression_ = 0;
  std::uint64_t blockSize_ = 0;
  std::uint64_t total_ = 0;
  std::vector<std::uint8_t> block_;
  std::size_t position_ = 0;
};

// The value length of a field type, or 0 for an unknown one. ReadEntry must refuse 0: without a
// length the next field cannot be found.
std::size_t fixedSize(char type) {
  switch (type) {
    case '1':
      return 1;
    case '2':
      return 2;
    case '4':
      return 4;
    case '8':
      return 8;
    case 'A':
      return 2;
    case 'B':
      return 4;
    case 'C':
      return 8;
    case 'F':
      return 4;
    case 'G':
      return 20;
    case 'H':
      return 32;
    case 'I':
      return 48;
    case 'J':
      return 64;
    case 'S':
      return 8;
    case 'T':
      return 12;
    default:
      return 0;
  }
}

}  // namespace

// The source holds a reference to the stream that `file_` owns. Moving the pointer leaves the
// stream where it is, and `source_`, declared after `file_`, is destroyed first.
AppleArchiveReader::AppleArchiveReader(std::unique_ptr<std::ifstream> file,
                                       std::unique_ptr<Source> source)
    : file_(std::move(file)), source_(std::move(source)) {}

AppleArchiveReader::~AppleArchiveReader() = default;

std::unique_ptr<AppleArchiveReader> AppleArchiveReader::Open(const std::string& path,
                                                             std::int64_t limit) {
  auto file = std::make_unique<std::ifstream>();
  file->open(path, std::ios::binary);
  if (!file->is_open()) throw std::ios_base::failure("cannot open " + path);
  std::uint8_t magic[4];
  std::size_t n = readFile(*file, magic);
  if (n < 4) throw ArchiveFormatException("not an Apple Archive");
  // Back to the start, because the magic is read again: by PbzStream as part of its header, or by
  // ReadEntry as the first entry's.
  file->clear();
  file->seekg(0);
  std::unique_ptr<Source> source;
  if (std::memcmp(magic, "pbz", 3) == 0) {
    source = std::make_unique<PbzStream>(*file, limit);
  } else if (std::memcmp(magic, "AA01", 4) == 0) {
    source = std::make_unique<BoundedStream>(*file, limit);
  } else {
    throw ArchiveFormatException("not an Apple Archive");
  }
  return std::unique_ptr<AppleArchiveReader>(
      new AppleArchiveReader(std::move(file), std::move(source)));
}

// Reads and drops the bytes, as a Source cannot seek. 150000 bytes go in pieces of 65536, 65536
// and 18928.
void AppleArchiveReader::Skip(std::uint64_t count) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, 65536)));
  while (count > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, piece.size()));
    std::size_t n = source_->Read(std::span(piece.data(), want));
    if (n == 0) throw ArchiveFormatException("truncated blob");
    count -= n;
  }
}

std::optional<ArchiveEntry> AppleArchiveReader::Next() {
  try {
    return ReadEntry();
  } catch (const EndOfStream&) {
    throw ArchiveFormatException("truncated or malformed entry");
  }
}

std::optional<ArchiveEntry> AppleArchiveReader::ReadEntry() {
  // Blobs the caller did not read still lie before the next header.
  for (const Blob& blob : blobs_) Skip(blob.Size);
  blobs_.clear();
  std::uint8_t start[6];
  std::size_t got = readUpTo(*source_, start);
  if (got == 0) return std::nullopt;
  if (got < 6 || std::memcmp(start, "AA01", 4) != 0)
    throw ArchiveFormatException("bad entry header");
  if (++headers_ > kMaxHeaders) throw ArchiveFormatException("too many entries");
  std::size_t size = static_cast<std::size_t>(littleEndian(start + 4, 2));
  // The size includes the 6 bytes already read; a smaller one would wrap in the subtraction below.
  if (size < 6) throw ArchiveFormatException("bad header size");
  std::vector<std::uint8_t>& fields = fields_;
  fields.resize(size - 6);
  readExactly(*source_, fields);

  ArchiveEntry entry;
  bool typed = false;
  std::size_t at = 0;
  while (at < fields.size()) {
    if (fields.size() - at < 4) throw ArchiveFormatException("truncated field");
    std::string key;
    for (int i = 0; i < 3; ++i) {
      std::uint8_t c = fields[at + i];
      // Bytes outside ASCII become '?', so such a key matches none of the known ones and its field
      // is just stepped over.
      key += c < 0x80 ? static_cast<char>(c) : '?';
    }
    char type = static_cast<char>(fields[at + 3]);
    at += 4;
    std::size_t left = fields.size() - at;
    const std::uint8_t* value = fields.data() + at;
    if (key == "LNK") entry.HasLink = true;
    // This type has no value, so `at` already stands at the next field.
    if (type == '*') continue;
    if (type == 'P') {
      if (left < 2) throw ArchiveFormatException("truncated field");
      std::size_t length = static_cast<std::size_t>(littleEndian(value, 2));
      // `left` is at least 2 here, so the subtraction cannot wrap; adding 2 to `length` is left
      // until the value is known to fit.
      if (left - 2 < length) throw ArchiveFormatException("truncated field");
      if (key == "PAT") {
        std::string path(reinterpret_cast<const char*>(value + 2), length);
        // Not a real end of the stream: this borrows Next's "truncated or malformed entry"
        // message.
        if (!base::isValidUtf8(path)) throw EndOfStream{};
        entry.Path = std::move(path);
      }
      at += 2 + length;
      continue;
    }
    std::size_t n = fixedSize(type);
    if (n == 0) throw ArchiveFormatException("unknown field type");
    if (left < n) throw ArchiveFormatException("truncated field");
    if (type == '1' || type == '2' || type == '4' || type == '8') {
      if (key == "TYP") {
        std::uint64_t t = littleEndian(value, n);
        if (t < 1 || t > 127) throw ArchiveFormatException("bad entry type");
        entry.Type = static_cast<char>(t);
        typed = true;
      }
    } else if (type == 'A' || type == 'B' || type == 'C') {
      std::uint64_t blob = littleEndian(value, n);
      // DataSize is signed, so 2^63 and above would turn negative.
      if (blob >= (std::uint64_t{1} << 63)) throw ArchiveFormatException("blob size");
      if (key == "DAT") {
        if (entry.DataSize) throw ArchiveFormatException("two data blobs");
        entry.DataSize = static_cast<std::int64_t>(blob);
      }
      // Blobs under other keys are noted too, in field order, since their bytes take up room in
      // the stream.
      blobs_.push_back(Blob{key, blob});
    }
    at += n;
  }
  if (!typed) throw ArchiveFormatException("entry without a type");
  return entry;
}

// Works once per entry: the DAT blob is dropped after reading, so a second call finds none and
// throws. A buffer of the wrong size is refused before a byte is consumed.
void AppleArchiveReader::ReadData(std::span<std::uint8_t> buffer) {
  std::size_t index = 0;
  while (index < blobs_.size() && blobs_[index].Key != "DAT") ++index;
  if (index == blobs_.size() || blobs_[index].Size != buffer.size())
    throw ArchiveFormatException("no data blob");
  try {
    for (std::size_t i = 0; i < index; ++i) Skip(blobs_[i].Size);
    readExactly(*source_, buffer);
  } catch (const EndOfStream&) {
    throw ArchiveFormatException("truncated data");
  }
  // Blobs behind DAT stay listed for the next call of Next to skip.
  blobs_.erase(blobs_.begin(), blobs_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
}

}  // namespace oskel::shop
