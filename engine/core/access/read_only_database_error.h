#pragma once
// The one error of the read-only database layer (snapshot copies, the
// generation cache and the handle), and the result type that carries it.

#include <string>
#include <utility>

#include "base/expected.h"

namespace oskel::engine {

struct ReadOnlyDatabaseError {
  enum class Kind {
    ioError,              // a file operation failed; `message` names it and the errno
    sqliteError,          // SQLite refused an open, a statement or a step
    invalidURL,           // not a file location, or an empty path
    notFound,             // the source does not exist or cannot be resolved
    notRegularFile,       // the source is not a regular file, or is a link
    sidecarUnsafe,        // the "-wal" file is a link or not a regular file
    sourceTooLarge,       // over the size limits, or a clone-only request
    snapshotIncoherent,   // no coherent copy in five attempts
    unreadableOrCorrupt,  // the copies failed the open probe, or no connection
    invalidStatement,     // not an allowed single read-only statement
    resultLimitExceeded,  // more rows than allowed
  };
  Kind kind = Kind::ioError;
  std::string message;  // only for ioError and sqliteError

  static ReadOnlyDatabaseError io(std::string text) { return {Kind::ioError, std::move(text)}; }
  static ReadOnlyDatabaseError sqlite(std::string text) {
    return {Kind::sqliteError, std::move(text)};
  }
  static ReadOnlyDatabaseError of(Kind kind) { return {kind, {}}; }

  bool operator==(const ReadOnlyDatabaseError&) const = default;
  std::string description() const;
};

const char* toString(ReadOnlyDatabaseError::Kind kind);

// A value or a `ReadOnlyDatabaseError` (or, inside the snapshot store, another
// error type `E`).
template <class T, class E = ReadOnlyDatabaseError>
using DatabaseResult = base::Expected<T, E>;

}  // namespace oskel::engine
