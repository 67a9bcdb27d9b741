/*
 * Translates the outcome of the base library's limited read into the FileAnswer values its callers
 * act on, with each platform passing in its own error map.
 */
#include "common/state/file_access.h"

#include "base/file_io.h"

namespace oskel::common {

FileReadResult FileAccess::ReadWholeWith(const std::string& path, std::size_t maxBytes,
                                         FileAnswer (*answerFor)(int systemError)) {
  FileReadResult r;
  auto read = base::readFileLimited(path, maxBytes);
  if (read.ok()) {
    r.answer = FileAnswer::Done;
    r.bytes = std::move(*read);
    return r;
  }
  using Kind = base::ReadFileError::Kind;
  const base::ReadFileError& e = read.error();
  switch (e.kind) {
    case Kind::tooLarge:
      r.answer = FileAnswer::TooLarge;
      break;
    case Kind::notRegular:
      r.answer = FileAnswer::Failed;
      break;
    case Kind::changed:
      // Another writer was at work: the caller's retry reads it afresh.
      r.answer = FileAnswer::Busy;
      break;
    case Kind::notFound:
      // An error number of 0 leaves nothing to map: both platform maps would send it to their
      // default, Failed.
      r.answer = e.systemError == 0 ? FileAnswer::Missing : answerFor(e.systemError);
      break;
    case Kind::ioError:
      r.answer = answerFor(e.systemError);
      break;
  }
  // Reached only by failed reads; a successful one has already returned.
  r.message = e.message;
  return r;
}

}  // namespace oskel::common
