// The scripted demo's frames, through the frame parser, the island tracker
// and the agent stand: prints the figures, seats and faces of every step and
// checks the rules a viewer would notice.

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "base/file_io.h"
#include "common/link/frame_parser.h"
#include "common/link/island_tracker.h"
#include "motion/cast/agent_stand.h"

namespace oskel::motion {
namespace {

TEST(AgentStandDemo, FiguresSeatsAndFacesPerStep) {
  auto text = base::readFileLimited(OSKEL_DEMO_FRAMES, 64 * 1024 * 1024);
  ASSERT_TRUE(text) << "no demo frames";
  common::IslandTracker tracker;
  AgentStand stand;
  const PackInfo pack = PackInfo::Default();
  std::map<std::string, double> firstShown;   // key -> time it first stood
  std::map<std::string, double> firstListed;  // key -> time it was first present
  std::istringstream lines(*text);
  std::string line;
  int frames = 0;
  std::optional<double> lastTime;

  std::optional<double> start;
  auto print = [&](const char* what, double t) {
    if (!start) start = t;
    std::cout << what << " +" << std::fixed << std::setprecision(1) << t - *start << " s";
    for (const AgentFigure& f : stand.Figures()) {
      std::optional<int> face = stand.Face(f, pack);
      std::cout << " | " << f.Key.substr(0, 8) << (f.IsHelper() ? " helper" : "") << " seat "
                << (f.Seat ? std::to_string(*f.Seat) : "-") << " face "
                << (face ? std::to_string(*face) : "-") << (f.Leaving() ? " leaving" : "");
      firstShown.emplace(f.Key, t);
      // A figure stands 3 s after it is taken to have arrived.
      EXPECT_GE(t + 1e-9, f.ArrivedAt + CastRoll::kWait) << f.Key;
      if (f.Leaving()) {
        EXPECT_LE(*f.LeavesAt - t, CastRoll::kLeave + 1e-9);
      }
    }
    std::cout << "\n";
  };

  while (std::getline(lines, line)) {
    common::ParsedLine parsed = common::FrameParser::Parse(line);
    if (!parsed.Frame) continue;
    ++frames;
    double t = static_cast<double>(parsed.Frame->At) / 1000;
    // Between frames the stand moves on at the times its roll asks for.
    while (lastTime && stand.Roll().Next() && *stand.Roll().Next() < t) {
      double next = *stand.Roll().Next();
      stand.Advance(next);
      print("advance", next);
    }
    if (auto update = tracker.Apply(*parsed.Frame, 1)) {
      stand.Receive(update->State);
      for (const AgentPresent& p : CastFeed::Present(update->State)) firstListed.emplace(p.Key, t);
      print("frame  ", t);
    }
    lastTime = t;
  }
  while (stand.Roll().Next()) {
    double next = *stand.Roll().Next();
    stand.Advance(next);
    print("advance", next);
  }
  EXPECT_GT(frames, 0);
  EXPECT_FALSE(firstShown.empty());
  // Seats are unique within a team among the standing figures, at the end too.
  std::map<std::string, std::set<int>> seats;
  for (const AgentFigure& f : stand.Figures()) {
    if (f.Seat) {
      EXPECT_TRUE(seats[f.TeamId()].insert(*f.Seat).second) << f.Key;
    }
  }
}

}  // namespace
}  // namespace oskel::motion
