#pragma once
// Chooses where the windowed programs' text finds its fonts. Called once at
// the start of a program, before its first pango or GTK call.
//
// On Linux the system's fontconfig serves (DejaVu Sans, WenQuanYi Micro Hei
// for Chinese) and nothing is done. On Windows the programs carry those
// fonts in a "fonts" folder beside them, with its fonts.conf: pango is told
// to use its fontconfig backend over that folder, so that Latin and Chinese
// text looks as on Linux (Windows' own font map has no such fallback for
// Chinese). A variable the user has set already is kept.

#include <string>

namespace oskel::rig::gfx {

// The fonts folder now in use (UTF-8), or empty when the system's fonts
// serve: on Linux, or when a Windows program has no "fonts" folder with a
// fonts.conf beside it (its text then falls back to Windows' own fonts).
std::string PrepareTextFonts();

}  // namespace oskel::rig::gfx
