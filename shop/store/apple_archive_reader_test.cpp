/*
 * Builds archives in memory, writes them to scratch files and reads them back through
 * AppleArchiveReader. ReadAll drives the usual loop of Next and ReadData and turns a format fault
 * into a message to compare, while the test of skipping calls the reader step by step. Between
 * them the tests cover malformed input, the raw and pbz forms of one stream, and the caps on bytes
 * and entries.
 */
#include "shop/store/apple_archive_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/scratch_folder.h"
#include "shop/store/shop_test_support.h"

namespace oskel::shop {
namespace {

using namespace testing;

class AppleArchiveReaderTest : public ::testing::Test {
 protected:
  // A new name for each call, so archives of one test do not overwrite each other. The temporary
  // stream is closed at the end of its statement, so the bytes are in the file before the path is
  // used.
  std::string Write(const std::string& bytes) {
    std::string path = folder_ / ("a" + std::to_string(count_++));
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Every entry of the archive, data read for files; the failure's message
  // ("" when none) in `failure`.
  std::vector<ArchiveEntry> ReadAll(const std::string& bytes, std::string& failure,
                                    std::int64_t limit = AppleArchiveReader::kPackLimit,
                                    std::vector<std::string>* data = nullptr) {
    // Entries read before a fault are still returned, which Limits relies on. Exceptions other
    // than ArchiveFormatException pass through and fail the test.
    std::vector<ArchiveEntry> entries;
    failure.clear();
    try {
      auto reader = AppleArchiveReader::Open(Write(bytes), limit);
      while (auto entry = reader->Next()) {
        entries.push_back(*entry);
        // Without `data` the blobs are left for Next to skip, so a cut blob would be reported by
        // Skip as "truncated blob" instead of "truncated data".
        if (data != nullptr && entry->DataSize) {
          std::string d(static_cast<std::size_t>(*entry->DataSize), '\0');
          reader->ReadData(std::span(reinterpret_cast<std::uint8_t*>(d.data()), d.size()));
          data->push_back(d);
        }
      }
    } catch (const ArchiveFormatException& e) {
      failure = e.what();
    }
    return entries;
  }

  base::testing::ScratchFolder folder_;
  int count_ = 0;
};

TEST_F(AppleArchiveReaderTest, HostileArchives) {
  // A whole entry to put before a fault, so that it is the second Next that meets it.
  std::string file = aaFile("a", "xyz");
  std::string path = "PATP" + le(1, 2) + "a";
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure;
  } cases[] = {
      {"empty", "", "not an Apple Archive"},
      {"three bytes", "AA0", "not an Apple Archive"},
      {"zip", "PK\x03\x04", "not an Apple Archive"},
      {"cut header", file + "AA0", "bad entry header"},
      {"wrong magic", file + "AB01\x06\x00", "bad entry header"},
      {"header size 5", std::string("AA01\x05\x00", 6), "bad header size"},
      {"field type 3", AaHeader().Typ('F').Field("XYZ3abc").Bytes(), "unknown field type"},
      {"truncated field", AaHeader().Typ('F').Field("SIZ8\x01\x02").Bytes(), "truncated field"},
      {"short key", AaHeader().Typ('F').Field("PA").Bytes(), "truncated field"},
      {"path too long", AaHeader().Typ('F').Field("PATP" + le(9, 2) + "ab").Bytes(),
       "truncated field"},
      {"bad utf-8 path", AaHeader().Typ('F').Pat("a\xff").Bytes(), "truncated or malformed entry"},
      {"type 0", AaHeader().Field(std::string("TYP1\x00", 5)).Bytes(), "bad entry type"},
      {"type 128", AaHeader().Field("TYP1\x80").Bytes(), "bad entry type"},
      {"no type", AaHeader().Field(path).Bytes(), "entry without a type"},
      {"blob 2^63", AaHeader().Typ('F').Field("DATC" + le(1ull << 63, 8)).Bytes(), "blob size"},
      {"two data blobs", AaHeader().Typ('F').Dat(0).Dat(0).Bytes(), "two data blobs"},
      {"cut data", AaHeader().Typ('F').Pat("a").Dat(10).Bytes() + "abc", "truncated data"},
      {"cut stream header", "pbze" + be(1, 4), "truncated stream header"},
      {"compression x", "pbzx" + be(16, 8), "unsupported compression 'x'"},
      {"block size 0", pbz('z', 0, {}), "block size"},
      {"block size 64 MiB + 1", pbz('z', 67108865, {}), "block size"},
      {"cut block header", pbz('z', 16, {}) + std::string(2, '\0'), "truncated block header"},
      {"U over block size", pbz('z', 4, {PbzBlock{5, "abcde"}}), "block sizes"},
      {"U zero", pbz('z', 4, {PbzBlock{0, "a"}}), "block sizes"},
      {"corrupt deflate", pbz('z', 64, {PbzBlock{8, "\xff\xff\xff"}}), "deflate block"},
      {"deflate too long", pbz('z', 64, {PbzBlock{3, rawDeflate("abcdef")}}), "deflate block size"},
  };
  // The message is compared in full, so a case fails if another check than the intended one
  // refuses the archive with a different text. "U over block size", for example, claims 5 decoded
  // bytes in a container that allows 4.
  for (const Case& c : cases) {
    std::string failure;
    // Passed so that ReadData runs too; "cut data" needs it, with 3 of its 10 bytes present.
    std::vector<std::string> data;
    ReadAll(c.bytes, failure, AppleArchiveReader::kPackLimit, &data);
    EXPECT_EQ(failure, c.failure) << c.name;
  }
}

TEST_F(AppleArchiveReaderTest, ReadsEntriesAndSkipsWhatIsNotAsked) {
  // TYP of type "8" with the value 70 is a file; a blob before DAT is
  // skipped by ReadData; an unread DAT is skipped by Next.
  std::string first =
      AaHeader().Field("TYP8" + le(70, 8)).Pat("a").Blob("XAT", 3).Dat(2).Bytes() + "xxx" + "da";
  // The link field comes after the blob field, yet the blob's bytes start only after the whole
  // header.
  std::string second = AaHeader().Typ('F').Pat("b").Dat(4).Lnk("t").Bytes() + "skip";
  // Key "MTM" with type 'T' has to advance by exactly 12 bytes, or the header would not end on a
  // field border.
  std::string third = AaHeader().Typ('D').Pat("c").Field("MTMT" + std::string(12, '\0')).Bytes();
  std::string stream = first + second + third;
  // The same entries must come out of the raw stream and the containers. The last one holds a
  // block whose two sizes are equal, so it is taken as stored although its letter is 'e'.
  for (const std::string& archive :
       {stream, pbzDeflate(stream, 7), pbzLzfse(stream, 9), pbzLzfse(stream, 5, BlockKind::lzvn),
        pbz('e', 1024, {PbzBlock{stream.size(), stream}})}) {
    std::string failure;
    auto reader = AppleArchiveReader::Open(Write(archive), AppleArchiveReader::kPackLimit);
    auto a = reader->Next();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (ArchiveEntry{'F', "a", false, 2}));
    std::string data(2, '\0');
    // Has to pass over the three bytes "xxx" of the XAT blob first.
    reader->ReadData(std::span(reinterpret_cast<std::uint8_t*>(data.data()), 2));
    EXPECT_EQ(data, "da");
    // The data of "b" is not read, so the following Next must drop "skip" before it finds the
    // third header.
    EXPECT_EQ(reader->Next(), (ArchiveEntry{'F', "b", true, 4}));
    EXPECT_EQ(reader->Next(), (ArchiveEntry{'D', "c", false, std::nullopt}));
    EXPECT_EQ(reader->Next(), std::nullopt);
  }
}

TEST_F(AppleArchiveReaderTest, Limits) {
  std::string stream = aaFile("a", std::string(100, 'q'));
  std::string failure;
  // A raw archive is capped by its file size.
  ReadAll(stream, failure, static_cast<std::int64_t>(stream.size()));
  // Exactly at the limit is allowed; one byte less is refused.
  EXPECT_EQ(failure, "");
  ReadAll(stream, failure, static_cast<std::int64_t>(stream.size()) - 1);
  EXPECT_EQ(failure, "archive larger than allowed");
  // A pbz stream by its decoded blocks, before the block is read.
  std::string packed = pbzDeflate(stream, 50);
  // The limit is the size of the decoded stream, not of the packed file.
  ReadAll(packed, failure, static_cast<std::int64_t>(stream.size()));
  EXPECT_EQ(failure, "");
  ReadAll(packed, failure, static_cast<std::int64_t>(stream.size()) - 1);
  EXPECT_EQ(failure, "archive larger than allowed");

  // 200,000 headers are read; the 200,001st is refused.
  std::string folder = aaFolder("d");
  std::string many;
  for (int i = 0; i < 200001; ++i) many += folder;
  // The last header raises the count to 200001 and throws before its fields are read, leaving the
  // 200000 entries before it in the result.
  EXPECT_EQ(ReadAll(many, failure).size(), 200000u);
  EXPECT_EQ(failure, "too many entries");
}

TEST_F(AppleArchiveReaderTest, DeflateBombAndCutLzfse) {
  std::string failure;
  // 1 KB of DEFLATE that claims a 64 MiB block cannot fill it.
  std::string packed = rawDeflate(std::string(1024 * 1024, '\0'), 9).substr(0, 1024);
  // A block size of exactly 64 MiB is accepted, so the fault comes from inflateBlock: DEFLATE
  // expands by little more than 1000 to 1, so 1024 bytes give about 1 MiB and the output stays
  // unfilled.
  ReadAll(pbz('z', 67108864, {PbzBlock{67108864, packed}}), failure);
  EXPECT_EQ(failure, "deflate block");
  std::string stream = aaFile("a", std::string(5000, 'z') + "tail");
  ReadAll(pbzLzfseCut(stream), failure);
  // Tests just the start of the message, as the rest is the decoder's own wording.
  EXPECT_EQ(failure.rfind("LZFSE: ", 0), 0u) << failure;
}

}  // namespace
}  // namespace oskel::shop
