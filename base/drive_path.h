#pragma once
// The engine writes some drive paths with a separator in front ("/C:/x"),
// which Windows would read as a folder named "C:" on the current drive.
// One rule for taking that separator off, shared by every place that hands
// such a path to the system or compares it with one the system gave.

#include <string>
#include <string_view>

namespace oskel::base {

// `path` without the "/" or "\" in front of a drive: "/C:/x" → "C:/x",
// "\C:\x" → "C:\x", and "/C:" alone → "C:/" (the drive's root; "C:" would
// be the drive's current folder). Only an ASCII letter followed by ":" and
// then a separator or the end counts as a drive, so "/C:x" and "/1:/x" come
// back as given, as does every other path.
std::string withoutSlashBeforeDrive(std::string_view path);

}  // namespace oskel::base
