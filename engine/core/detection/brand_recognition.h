#pragma once
// What detection knows about one agent product it recognises from process
// data: the names and install shapes that identify it, and the command-line
// vocabulary that tells its run modes and helper invocations apart. Also the
// install inventory record that travels with every product.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/model/agent_kind.h"
#include "engine/core/model/agent_run_mode.h"

namespace oskel::engine {

using TextSet = std::set<std::string, std::less<>>;
using TextList = std::vector<std::string>;
template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

// How an option consumes what follows it.
enum class OptionArity { boolean, required, optional, array };

// The role of a second-level subcommand.
enum class NestedRole { helper, headless, server, interactive };

// One thing on a command line that marks a run mode.
struct ArgvMarker {
  enum class Case { flag, flagValue, subcommand, positionalPrompt };
  Case kind = Case::flag;
  std::string name;         // option name for flag / flagValue, the word for subcommand
  std::string value;        // flagValue only
  bool takesValue = false;  // flag only

  static ArgvMarker flag(std::string name, bool takesValue) {
    return {Case::flag, std::move(name), {}, takesValue};
  }
  static ArgvMarker flagValue(std::string name, std::string value) {
    return {Case::flagValue, std::move(name), std::move(value), false};
  }
  static ArgvMarker subcommand(std::string name) {
    return {Case::subcommand, std::move(name), {}, false};
  }
  static ArgvMarker positionalPrompt() { return {Case::positionalPrompt, {}, {}, false}; }

  bool operator==(const ArgvMarker&) const = default;
};

// The option names a command line is read with, by how they take values.
struct OptionScope {
  TextSet values;
  TextSet optionalValues;
  TextSet arrays;
  TextSet booleans;

  std::optional<OptionArity> arity(std::string_view name) const;

  bool operator==(const OptionScope&) const = default;
};

// Where an installation of a product shows up on disk.
struct InventorySpec {
  TextList binNames;
  TextList npmPackages;
  TextMap<TextList> linkedBins;
  TextList cliPaths;
  TextList appBundles;  // a trailing "*" stands for any bundle name with that start
  TextList extensionPrefixes;
  TextList dataDirs;

  bool operator==(const InventorySpec&) const = default;
};

struct BrandRecognition {
  AgentKind kind = AgentKind::unknown;
  TextList names;
  TextList genericNames;
  TextList serverNames;
  TextMap<TextList> packages;
  TextMap<TextList> serverPackages;
  TextList nodeModeExecutables;
  TextList installMarkers;
  TextList pythonModules;
  TextList pythonServerModules;
  TextMap<AgentRunMode> processTitles;
  std::vector<ArgvMarker> headless;
  std::vector<ArgvMarker> server;
  std::vector<ArgvMarker> interactive;
  TextSet helpers;
  TextList helperPrefixes;
  TextSet subcommands;
  TextMap<TextMap<NestedRole>> nested;
  TextSet valueOptions;
  TextSet optionalValues;
  TextSet arrayOptions;
  TextSet booleans;
  TextMap<OptionScope> scoped;
  bool yargs = false;
  TextSet helperFlags{"-h", "--help", "--version"};
  bool pythonScriptsOnly = false;

  // The scope the top level of the product's command line is read with: the
  // rule's own option sets, plus every marker option they do not list (the
  // first marker naming an option decides how it is read), plus the helper
  // flags as booleans.
  OptionScope rootScope() const;

  bool operator==(const BrandRecognition&) const = default;
};

}  // namespace oskel::engine
