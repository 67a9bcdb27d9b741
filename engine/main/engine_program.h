#pragma once
// The engine program's entry: reads the self-report flag and the command line
// and hands over to one of the five run modes. Every mode ends the process.

namespace oskel::engine {

[[noreturn]] void engineMain(int argc, char** argv);

}  // namespace oskel::engine
