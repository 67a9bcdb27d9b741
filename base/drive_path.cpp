/*
 * Detects a separator in front of a drive and returns a copy of the path without it.
 */
#include "base/drive_path.h"

namespace oskel::base {

namespace {

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}
bool isAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string withoutSlashBeforeDrive(std::string_view path) {
  // The size is tested first, and path[3] is read only when the path is longer than three
  // characters.
  const bool drive = path.size() >= 3 && isSeparator(path[0]) && isAsciiLetter(path[1]) &&
                     path[2] == ':' && (path.size() == 3 || isSeparator(path[3]));
  if (!drive) return std::string(path);
  if (path.size() == 3) return std::string(path.substr(1)) + "/";
  return std::string(path.substr(1));
}

}  // namespace oskel::base
