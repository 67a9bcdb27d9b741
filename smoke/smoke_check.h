#pragma once
// What the smoke programs of the windowed programs' libraries share: reading
// and comparing pictures, and saying why a check failed.

#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace oskel::smoke {

// Prints "<program>: <message>" on the error stream and returns 1, the
// programs' exit code for a failed check.
int Fail(const std::string& message);

// Whether two ARGB32 pictures agree as two builds of the renderer do: of one
// size, no channel off by more than 12 except at most 1 % of them (edge
// antialiasing differs a little between library builds). `why` says how
// they differ.
bool SameWithinRendererTolerance(cairo_surface_t* a, cairo_surface_t* b, std::string& why);

// The share of the pixels (0 to 1) whose colour differs from the picture's
// most common colour: 0 for a blank picture.
double InkShare(const unsigned char* bgra, int width, int height, int stride);

}  // namespace oskel::smoke
