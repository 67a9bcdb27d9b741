#pragma once
// The failures of the rig's readers. Callers tell them apart by kind (a
// pack's clip length treats a missing file like a broken one, but lets a
// wrong type through); the message begins with the file it concerns where
// there is one.

#include <stdexcept>
#include <string>

namespace oskel::rig {

class RigError : public std::runtime_error {
 public:
  enum class Kind {
    FileSystem,    // a file missing or unreadable
    Decompressor,  // not a raw DEFLATE stream, truncated, or inflating past the limit
    Parse,         // not JSON, or nested too deeply
    MissingKey,
    WrongType,
    Format,       // a value of the right JSON kind but the wrong form
    Index,        // a list shorter than needed
    InvalidData,  // a rule of the format broken; the message is part of the interface
    DuplicateKey,
  };

  RigError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A scene that alone fits its memory account, refused for the room the other
// scenes alive in the process hold now: not a fault of what it draws, and
// it may be built once they are released.
class RoomHeldError : public RigError {
 public:
  explicit RoomHeldError(const std::string& message) : RigError(Kind::InvalidData, message) {}
};

// A drawing refused for the processor time it took: its scene's build, or a
// frame of it, ran past its budget and was stopped there.
class BudgetError : public RigError {
 public:
  explicit BudgetError(const std::string& message) : RigError(Kind::InvalidData, message) {}
};

}  // namespace oskel::rig
