#include "rig/comp/name_table.h"

#include <gtest/gtest.h>

#include <map>

namespace oskel::rig::comp {
namespace {

// Names that share their length and their first and last letters share a
// summary bit: the table must still tell them apart, in step with a map.
TEST(NameTableTest, AnswersAsASortedMapDoes) {
  const std::string names[] = {"Offset", "Offset.X", "Offset.Y", "OXXXXt", "Opacity", "OpacitY",
                               "Oyacity", "", "a", "Size", "Scale", "Sxxxe",
                               // Longer names that share their first eight bytes.
                               "CenterPointX", "CenterPointY", "CenterPoint", "CenterPo",
                               "CenterPoint.X"};
  NameTable<int> table;
  std::map<std::string, int, std::less<>> twin;
  unsigned seed = 5;
  for (int step = 0; step < 2000; ++step) {
    seed = seed * 1103515245 + 12345;
    const std::string& name = names[(seed >> 8) % std::size(names)];
    switch ((seed >> 20) % 8) {
      case 0: {
        auto it = table.find(name);
        auto ti = twin.find(name);
        ASSERT_EQ(it == table.end(), ti == twin.end()) << name;
        if (it != table.end()) {
          table.erase(it);
          twin.erase(ti);
        }
        break;
      }
      case 1:
        if (step % 300 == 0) {
          table.clear();
          twin.clear();
        }
        break;
      default:
        table[name] = step;
        twin[name] = step;
    }
    for (const auto& probe : names) {
      auto it = table.find(probe);
      ASSERT_EQ(it == table.end(), twin.count(probe) == 0) << probe << " at step " << step;
      if (it != table.end()) {
        ASSERT_EQ(it->second, twin.at(probe));
      }
    }
    ASSERT_EQ(table.size(), twin.size());
    auto ti = twin.begin();
    for (const auto& [k, v] : table) {
      ASSERT_EQ(k, ti->first) << "kept in name order";
      ASSERT_EQ(v, ti->second);
      ++ti;
    }
  }
}

}  // namespace
}  // namespace oskel::rig::comp
