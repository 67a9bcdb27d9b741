/*
 * Builds session logs for tests: text helpers make single lines, zstdFrame packs lines into a
 * frame, and writeFile puts the bytes on disk. Concatenated frames form one log.
 */
#pragma once
// DeepSeek session logs for tests: JSON lines and Zstandard frames made by
// the reference library.

#include <zstd.h>

#include <fstream>
#include <string>

namespace oskel::engine::testing {

inline std::string zstdFrame(const std::string& content, int level = 3) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  // The bound is the worst case; the resize then cuts to the size really written.
  std::string out(ZSTD_compressBound(content.size()), '\0');
  out.resize(ZSTD_compress2(cctx, out.data(), out.size(), content.data(), content.size()));
  ZSTD_freeCCtx(cctx);
  return out;
}

// Values go in unescaped, so a caller must write JSON escapes itself.
inline std::string dshHeader(const std::string& session = "ds-1",
                             const std::string& cwd = "/work/dsh-project", int version = 4) {
  return R"({"type":"session","version":)" + std::to_string(version) + R"(,"id":")" + session +
         R"(","cwd":")" + cwd + "\"}\n";
}

inline std::string dshLine(const std::string& type, long long seq, const std::string& data = "{}") {
  return R"({"type":")" + type + R"(","seq":)" + std::to_string(seq) + R"(,"time":)" +
         std::to_string(1700000100000LL + seq * 1000) + R"(,"data":)" + data + "}\n";
}

// Without append the file is emptied in place. The temporary stream closes at the end of the
// statement, so a following read sees the bytes.
inline void writeFile(const std::string& path, const std::string& bytes, bool append = false) {
  std::ofstream(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << bytes;
}

}  // namespace oskel::engine::testing
