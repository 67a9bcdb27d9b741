// motion-storyboard: prints the storyboards of the named scenarios or of a
// file of recorded engine lines. A developer's tool, built with the tests.
//
//   motion-storyboard --scenario <name> | --all | --sample <file.jsonl> [--out <dir>]

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "motion/scripts/scenarios.h"
#include "motion/scripts/storyboard.h"

namespace {

// Returns 2 for a wrong command line, so a caller can tell it from the 1 that main returns when
// the work itself fails.
int usage() {
  std::cerr << "usage: motion-storyboard --scenario <name> | --all | --sample <file.jsonl> [--out "
               "<dir>]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace oskel::motion;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string scenario;
  std::string sample;
  std::string out;
  bool all = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option that needs a value but comes last falls through to the usage text.
    bool more = i + 1 < args.size();
    if (args[i] == "--all") {
      all = true;
    } else if (args[i] == "--scenario" && more) {
      // The increment consumes the value, so the loop does not read it as an option.
      scenario = args[++i];
    } else if (args[i] == "--sample" && more) {
      sample = args[++i];
    } else if (args[i] == "--out" && more) {
      out = args[++i];
    } else {
      return usage();
    }
  }
  // Exactly one source must be given. "--all --scenario chaos" adds up to 2 and no source to 0,
  // and both show the usage text.
  if (static_cast<int>(all) + static_cast<int>(!scenario.empty()) +
          static_cast<int>(!sample.empty()) !=
      1) {
    return usage();
  }
  try {
    std::vector<std::pair<std::string, Script>> scripts;
    if (!sample.empty()) {
      auto frames = Script::ReadSample(sample);
      // The file name without folder and extension names the output: "runs/day.jsonl" gives "day",
      // written as "day.txt".
      std::string name = std::filesystem::path(sample).stem().string();
      scripts.emplace_back(name, Script::FromFrames(name, "recorded engine frames from " + sample,
                                                    frames, Scenarios::Settings(), 2));
    } else {
      // All scenarios are built even when one is wanted, so a bad line in another one stops this
      // run too.
      for (auto& entry : Scenarios::All()) {
        if (all || entry.first == scenario) scripts.push_back(std::move(entry));
      }
      if (scripts.empty()) {
        std::cerr << "motion-storyboard: no scenario is named \"" << scenario << "\"\n";
        return 1;
      }
    }
    for (const auto& [name, script] : scripts) {
      std::string text = Storyboard::Render(script);
      if (out.empty()) {
        std::cout << text;
        continue;
      }
      std::filesystem::create_directories(out);
      // Binary mode keeps the line ends the same on every platform.
      std::ofstream file(std::filesystem::path(out) / (name + ".txt"), std::ios::binary);
      file << text;
      // One check after the write also catches a file that could not be opened. Files written
      // before it stay.
      if (!file) {
        std::cerr << "motion-storyboard: cannot write " << name << ".txt in " << out << "\n";
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "motion-storyboard: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
