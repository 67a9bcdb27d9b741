#pragma once
// How the OpenCode pieces hand slow work (open-file listings, database reads)
// to a queue of their own: a function that takes one item of work. The
// source passes a serial queue's post; tests pass a list they run by hand.

#include <functional>

namespace oskel::engine {

using BackgroundWork = std::function<void()>;
using SubmitWork = std::function<void(BackgroundWork)>;

}  // namespace oskel::engine
