#pragma once
// Lets a windowed program print to the console it was started from: a
// program without a console of its own (the Windows island and settings
// program) has no standard output unless the starter handed it one. Platforms
// implement this header: on Windows (console_out_win32.cpp) it attaches to the
// parent's console when standard output is not a valid handle, and points
// the standard streams that had none at it; on Linux every program keeps
// the terminal it was started from, and it does nothing.

namespace oskel::common::ConsoleOut {

// Handles already redirected (to a file or a pipe) are left alone. True when
// the process now writes to its parent's console.
bool Attach();

}  // namespace oskel::common::ConsoleOut
