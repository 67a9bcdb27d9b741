/*
 * Builds animated vector scenes as JSON text, packs them on disk and runs a rig on a clock that
 * moves only by hand. The scene functions return plain text; SmallPack deflates it into drawing
 * files beside a manifest and a catalogue of states, and Load opens that folder through
 * Pack::Load. RigHost knows nothing of the pack: it owns the queue, the compositor and the rig
 * context that shares them, and a test moves time through its Advance.
 */
#pragma once
// A small pack for character tests, written into a scratch folder: one
// drawing per character with a body and a pair of eyes, every state but
// Help, and the compositor's time following the fake UI queue.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/scratch_folder.h"
#include "common/dispatch/dispatcher_queue.h"
#include "rig/character.h"
#include "rig/comp/retained_tree.h"
#include "rig/pack.h"
#include "rig/rig_context.h"
#include "rig/traced/performance.h"

namespace oskel::rig::testing {

// The body slides down by 4 units between times 0 and 1 of a duration of 2, while both eyes keep
// still under a group of class "eye". `name` goes into the JSON unescaped, so it must hold no
// quotes or backslashes.
inline std::string SmallScene(const std::string& name, bool once = false) {
  return R"({"name":")" + name + R"(","duration":2,"once":)" + (once ? "true" : "false") +
         R"(,"vb":[0,0,100,100],"nodes":[
 {"id":"root","tag":"svg","props":{},"tracks":{}},
 {"id":"body","tag":"path","parent":"root","props":{"path":"M20 20 H80 V80 H20 Z","fill":"#ff3020"},
  "tracks":{"transform":{"times":[0,1],"values":[[1,0,0,1,0,0],[1,0,0,1,0,4]],"discrete":false}}},
 {"id":"eyes","tag":"g","parent":"root","attrs":{"class":"eye"},"props":{},"tracks":{}},
 {"id":"e1","tag":"path","parent":"eyes","props":{"path":"M35 35 H45 V45 H35 Z","fill":"#101010"},"tracks":{}},
 {"id":"e2","tag":"path","parent":"eyes","props":{"path":"M55 35 H65 V45 H55 Z","fill":"#101010"},"tracks":{}}
]})";
}

// `count` rounded squares in rows of 21 over a view box of 100, the group
// of them moving: a plain drawing whose scene keeps about 3.5 KiB a square
// whatever its size.
inline std::string SquaresScene(int count) {
  // The group's only key change shifts it right by 1 unit. Each square brings its own leading
  // comma, so a count of 0 still gives valid JSON.
  std::string out = R"({"name":"squares","duration":1,"once":false,"vb":[0,0,100,100],"nodes":[)"
                    R"({"id":"root","tag":"svg","props":{},"tracks":{}},)"
                    R"({"id":"g","tag":"g","parent":"root","props":{},"tracks":{"transform":)"
                    R"({"times":[0,1],"values":[[1,0,0,1,0,0],[1,0,0,1,1,0]],"discrete":false}}})";
  for (int i = 0; i < count; ++i) {
    // Squares are 3 wide on a pitch of 4, so i = 22 lands at (12, 12). Rows wrap after 21: i = 441
    // is back at (8, 8), on top of the first square, which keeps any count inside the view box.
    const int x = i % 21 * 4 + 8, y = i / 21 * 4 % 84 + 8;
    const std::string X = std::to_string(x), Y = std::to_string(y), X3 = std::to_string(x + 3),
                      Y3 = std::to_string(y + 3);
    // Both curves have their control points on their own end points, so they draw straight edges
    // yet still count as cubic segments. As a row holds an odd 21 squares, alternating colours by
    // i gives a checkerboard.
    out += R"(,{"id":"p)" + std::to_string(i) +
           R"(","tag":"path","parent":"g","props":{"path":"M)" + X + " " + Y + " H" + X3 + " C" +
           X3 + " " + Y + " " + X3 + " " + Y + " " + X3 + " " + Y3 + " H" + X + " C" + X + " " +
           Y3 + " " + X + " " + Y3 + " " + X + " " + Y + R"( Z","fill":"#)" +
           (i % 2 ? "377a4f" : "a66eed") + R"("},"tracks":{}})";
  }
  return out + "]}";
}

struct SmallPack {
  base::testing::ScratchFolder dir;
  std::string id;

  // `id` picks the built-in working table ("gradient": light; "soft": soft light; "heroes": flat).
  explicit SmallPack(std::string packId = "gradient", std::string rig = "gradient",
                     int characters = 2,
                     std::map<std::string, int> states = {{"idle", 2},
                                                          {"think", 5},
                                                          {"read", 2},
                                                          {"edit", 2},
                                                          {"run", 2},
                                                          {"done", 1},
                                                          {"dizzy", 1},
                                                          {"asleep", 1}})
      : id(std::move(packId)) {
    std::string chars, cat, stateList;
    // The map iterates in key order, so the states are listed alphabetically whatever order the
    // caller gave.
    for (auto& [w, n] : states)
      stateList += (stateList.empty() ? "" : ",") + ("\"" + w + "\":" + std::to_string(n));
    // Every character gets the same body numbers and the same states. The defaults add up to 16
    // drawings each, 32 for two characters, with names such as Traced-gradient-0-idle-1.json.zlib.
    for (int i = 0; i < characters; ++i) {
      chars += std::string(i ? "," : "") + R"({"body":[0.2,0.8,0.5,0.2,0.8]})";
      cat += std::string(i ? "," : "") + R"({"states":{)" + stateList + "}}";
      for (auto& [w, n] : states)
        for (int v = 0; v < n; ++v) {
          std::string name = id + "-" + std::to_string(i) + "-" + w + "-" + std::to_string(v);
          // Only "done" is written as a scene that plays once.
          dir.write("Traced-" + name + ".json.zlib",
                    traced::Performance::Deflate(SmallScene(name, w == "done")));
        }
    }
    dir.write("pack.json", R"({"id":")" + id + R"(","rig":")" + rig +
                               R"(","bodyFill":0.704,"characters":[)" + chars + "]}");
    dir.write("Traced-" + id + ".json", R"({"characters":[)" + cat + "]}");
  }
  std::shared_ptr<Pack> Load() { return Pack::Load(dir.path()); }
  // Makes every drawing of the pack the drawing `json`.
  void DrawEverything(const std::string& json) {
    // Deflated a single time, since every file receives the same bytes; the name inside the scene
    // then no longer matches the file names.
    const std::string bytes = traced::Performance::Deflate(json);
    // The suffix test spares pack.json and the catalogue, which are plain JSON. States and variant
    // counts therefore stay as the constructor wrote them.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      if (entry.path().string().ends_with(".json.zlib"))
        dir.write(entry.path().filename().string(), bytes);
  }
};

// Members are destroyed in reverse order, so the rig goes before the compositor and queue it was
// created with; keep it declared after them.
struct RigHost {
  common::ManualDispatcherQueue queue;
  comp::RetainedCompositor compositor;
  std::unique_ptr<RigContext> rig;
  std::vector<std::string> log;

  explicit RigHost(RigOptions options = {}) {
    rig = RigContext::Create(compositor, queue, options);
    // The callback holds `this`, so the host must stay at one address. Being set after Create, it
    // can't collect lines logged during creation.
    rig->Log = [this](const std::string& l) { log.push_back(l); };
  }
  void Advance(double s) {
    // The queue moves first, and the compositor then takes its absolute time, so the two clocks
    // agree on return and can't drift apart over many small steps.
    queue.Advance(s);
    compositor.SetTime(queue.Now());
  }
};

}  // namespace oskel::rig::testing
