/*
 * Turns an error of the database layer into text: the kind, spelled as its enumerator, then the
 * message if there is one.
 */
#include "engine/core/access/read_only_database_error.h"

namespace oskel::engine {

const char* toString(ReadOnlyDatabaseError::Kind kind) {
  using K = ReadOnlyDatabaseError::Kind;
  switch (kind) {
    case K::ioError:
      return "ioError";
    case K::sqliteError:
      return "sqliteError";
    case K::invalidURL:
      return "invalidURL";
    case K::notFound:
      return "notFound";
    case K::notRegularFile:
      return "notRegularFile";
    case K::sidecarUnsafe:
      return "sidecarUnsafe";
    case K::sourceTooLarge:
      return "sourceTooLarge";
    case K::snapshotIncoherent:
      return "snapshotIncoherent";
    case K::unreadableOrCorrupt:
      return "unreadableOrCorrupt";
    case K::invalidStatement:
      return "invalidStatement";
    case K::resultLimitExceeded:
      return "resultLimitExceeded";
  }
  // The switch has no default, so compilers that check enumerators can report an unhandled kind;
  // this line answers values outside the enum.
  return "unknown";
}

std::string ReadOnlyDatabaseError::description() const {
  std::string text = toString(kind);
  // io("x") reads "ioError: x"; an error without a message is just its kind.
  if (!message.empty()) text += ": " + message;
  return text;
}

}  // namespace oskel::engine
