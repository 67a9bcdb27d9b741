/*
 * Gives each outcome of taking a command file a fixed phrase; the pointers are to string literals,
 * so callers may keep them and must not free them.
 */
#include "shop/channel/command_folder.h"

namespace oskel::shop {

const char* CommandFolder::Describe(TakenFile::Outcome outcome) {
  switch (outcome) {
    case TakenFile::Outcome::Read:
      return "read";
    case TakenFile::Outcome::Gone:
      return "gone";
    case TakenFile::Outcome::NotDeleted:
      return "it could not be deleted";
    case TakenFile::Outcome::Link:
      return "a link";
    case TakenFile::Outcome::NotRegular:
      return "not a regular file";
    case TakenFile::Outcome::OtherUser:
      return "another user's file";
    case TakenFile::Outcome::TooLarge:
      return "too large to read";
    case TakenFile::Outcome::Unreadable:
      return "unreadable";
  }
  // Reached only by a value that matches no enumerator.
  return "unreadable";
}

}  // namespace oskel::shop
