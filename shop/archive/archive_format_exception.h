#pragma once
// The one failure that a damaged or hostile pack archive raises, whichever
// layer finds the fault (the container, an entry header, a compressed block).
// Its message is a short lower-case English text; the shop treats it as
// recoverable: the archive is refused, nothing else is affected.

#include <stdexcept>
#include <string>

namespace oskel::shop {

class ArchiveFormatException : public std::runtime_error {
 public:
  explicit ArchiveFormatException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace oskel::shop
