// oskel-engine: watches the machine's AI coding agents and writes display
// frames for the island program. See `oskel-engine` without arguments for
// its run modes.

#include "engine/main/engine_program.h"

int main(int argc, char** argv) {
  oskel::engine::engineMain(argc, argv);
}
