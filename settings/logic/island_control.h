#pragma once
// The three island operations the pack actions need, as plain callables so
// that tests can count them and a run without an island can answer false.

#include <functional>

namespace oskel::settings {

class IslandLink;

struct IslandControl {
  // Each answers true when it did its work.
  std::function<bool()> SignalShop;      // rings the running island's "shop" request
  std::function<bool()> StartIsland;     // starts the island program with "--shop"
  std::function<bool()> NotifySettings;  // rings "settings changed"

  // The link's own operations; the link must outlive the record.
  static IslandControl Of(const IslandLink& link);
};

}  // namespace oskel::settings
