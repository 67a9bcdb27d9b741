#pragma once
// How a launch ends that does not become the island: one that only sent a
// request, or found no island to send it to. On Windows it ends the process
// at once, once the standard streams are flushed, without the libraries'
// unload handlers. Under Wine a thread that a library starts as it loads
// goes on, through COM, to load the graphics driver, which takes a second or
// two; a launch that ends meanwhile by the ordinary exit can be left waiting
// in it for the loader until the Wine server kills the process, so that a
// request answered well reads as a kill.
// Such a launch often ends within that time. Nothing it holds needs more
// than the system's own release of its handles. On Linux it gives the code
// back for the caller to return. Platforms implement this header.

namespace oskel::base {

int endRequestLaunch(int code);

}  // namespace oskel::base
