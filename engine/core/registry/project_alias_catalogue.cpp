/*
 * Turns an allocation ordinal into a friendly team name by indexing a fixed list and numbering
 * repeat passes. The constructor filters the list once and no method here changes it afterwards,
 * so an alias depends on the list and the ordinal alone. Two built-in catalogues are created on
 * first use and shared by reference. Because names are found by position, the order of a list
 * matters as much as its contents.
 */
#include "engine/core/registry/project_alias_catalogue.h"

#include <algorithm>

namespace oskel::engine {

// Filtering happens before any ordinal is applied, so empty entries take up no position: {"", "A",
// "", "B"} gives ordinal 1 the name B. Duplicates stay, which means two ordinals of one pass can
// yield the same alias.
ProjectAliasCatalogue::ProjectAliasCatalogue(std::int64_t version, bool approved,
                                             std::vector<std::string> names)
    : version_(version), approved_(approved), names_(std::move(names)) {
  std::erase_if(names_, [](const std::string& n) { return n.empty(); });
}

// The function-local static is initialised once, even with concurrent first callers. Inserting,
// removing or moving a name shifts the aliases of other ordinals, and a changed count also moves
// the point where the second pass starts, now ordinal 304.
const ProjectAliasCatalogue& ProjectAliasCatalogue::shipped() {
  static const ProjectAliasCatalogue catalogue(
      1, true,
      {
          "Clover",   "Milo",    "Pip",      "Pebble",   "Juno",    "Otto",    "Tansy",   "Wren",
          "Fig",      "Bram",    "Nell",     "Sorrel",   "Hazel",   "Moss",    "Ivo",     "Lark",
          "Quill",    "Dot",     "Rue",      "Bo",       "Finn",    "Sage",    "Opal",    "Ned",
          "Peg",      "Ash",     "Kit",      "Lux",      "Zed",     "Mab",     "Tod",     "Yew",
          "Una",      "Rex",     "Sky",      "Pax",      "Ola",     "Nim",     "Jem",     "Hob",
          "Gus",      "Fay",     "Eli",      "Dax",      "Cy",      "Bea",     "Ari",     "Zia",
          "Wil",      "Vee",     "Tam",      "Roo",      "Pim",     "Odo",     "Nib",     "Mel",
          "Lou",      "Kai",     "Jo",       "Fern",     "Reed",    "Briar",   "Aster",   "Poppy",
          "Daisy",    "Basil",   "Thyme",    "Yarrow",   "Lotus",   "Ivy",     "Plum",    "Olive",
          "Maple",    "Willow",  "Aspen",    "Birch",    "Cedar",   "Peony",   "Tulip",   "Alder",
          "Elm",      "Rowan",   "Linden",   "Laurel",   "Myrtle",  "Heath",   "Sedge",   "Rush",
          "Bracken",  "Thistle", "Nettle",   "Mallow",   "Dill",    "Chive",   "Fennel",  "Mint",
          "Biscuit",  "Noodle",  "Nugget",   "Peanut",   "Pickle",  "Pepper",  "Mochi",   "Miso",
          "Tofu",     "Bean",    "Sprout",   "Crumb",    "Muffin",  "Waffle",  "Toffee",  "Cocoa",
          "Honey",    "Ginger",  "Nutmeg",   "Clove",    "Mango",   "Kiwi",    "Lemon",   "Lychee",
          "Papaya",   "Guava",   "Peach",    "Cherry",   "Berry",   "Quince",  "Pear",    "Apricot",
          "Dumpling", "Pretzel", "Bagel",    "Crouton",  "Pudding", "Custard", "Truffle", "Praline",
          "Sorbet",   "Fudge",   "Jelly",    "Syrup",    "Butter",  "Oat",     "Rye",     "Barley",
          "Dew",      "Mist",    "Breeze",   "Ember",    "Flint",   "Cinder",  "Dusk",    "Dawn",
          "Ripple",   "Brook",   "River",    "Marsh",    "Dune",    "Frost",   "Flurry",  "Puddle",
          "Drizzle",  "Cove",    "Glen",     "Vale",     "Fjord",   "Mesa",    "Tide",    "Reef",
          "Shoal",    "Isle",    "Finch",    "Robin",    "Otter",   "Badger",  "Heron",   "Tern",
          "Newt",     "Moth",    "Bee",      "Cricket",  "Minnow",  "Puffin",  "Koala",   "Lemur",
          "Tapir",    "Gecko",   "Panda",    "Bunny",    "Cub",     "Fawn",    "Vole",    "Shrew",
          "Stoat",    "Marten",  "Pika",     "Dormouse", "Wombat",  "Quokka",  "Numbat",  "Tarsier",
          "Loris",    "Civet",   "Sparrow",  "Plover",   "Dipper",  "Pipit",   "Linnet",  "Siskin",
          "Bunting",  "Dunlin",  "Curlew",   "Teal",     "Wigeon",  "Grebe",   "Coot",    "Rail",
          "Crake",    "Button",  "Thimble",  "Bobbin",   "Spool",   "Tassel",  "Ribbon",  "Patch",
          "Pocket",   "Mitten",  "Sock",     "Scarf",    "Bonnet",  "Clog",    "Felt",    "Marble",
          "Jigsaw",   "Yoyo",    "Kite",     "Whistle",  "Bell",    "Chime",   "Drum",    "Fiddle",
          "Banjo",    "Piccolo", "Oboe",     "Kazoo",    "Bongo",   "Nook",    "Burrow",  "Den",
          "Loft",     "Attic",   "Cellar",   "Porch",    "Gable",   "Hearth",  "Kettle",  "Ladle",
          "Teapot",   "Saucer",  "Teacup",   "Spoon",    "Whisk",   "Inkwell", "Crayon",  "Chalk",
          "Pastel",   "Doodle",  "Scribble", "Smudge",   "Blot",    "Stamp",   "Staple",  "Eraser",
          "Ruler",    "Easel",   "Paste",    "Bubble",   "Fizz",    "Pop",     "Zest",    "Zing",
          "Wink",     "Hush",    "Hum",      "Murmur",   "Giggle",  "Wobble",  "Wiggle",  "Tumble",
          "Bumble",   "Scamper", "Tuppence", "Farthing", "Penny",   "Dime",    "Trinket", "Bauble",
          "Locket",   "Amulet",  "Gem",      "Agate",    "Jasper",  "Onyx",    "Beryl",   "Topaz",
      });
  return catalogue;
}

// These four names also open the shipped list but in another order, so one ordinal can give two
// names: 0 is Milo here and Clover there, while 3 is Pebble in both.
const ProjectAliasCatalogue& ProjectAliasCatalogue::placeholder() {
  static const ProjectAliasCatalogue catalogue(0, false, {"Milo", "Pip", "Clover", "Pebble"});
  return catalogue;
}

std::string ProjectAliasCatalogue::alias(std::uint64_t ordinal) const {
  // Stands in when the catalogue has no names and keeps the divisor below at 1 instead of 0.
  static const std::vector<std::string> kFallback{"Project"};
  // Both operands are const lvalues of one type, so this binds to the existing list and copies
  // nothing.
  const auto& list = names_.empty() ? kFallback : names_;
  const std::uint64_t n = list.size();
  // Allocated ordinals stay below 2^64 - 1, so the pass number cannot wrap.
  const std::uint64_t pass = ordinal / n + 1;
  // With the shipped 304 names, ordinal 305 gives pass 305 / 304 + 1 = 2 and index 1, hence "Milo
  // 2".
  const std::string& base = list[ordinal % n];
  return pass == 1 ? base : base + " " + std::to_string(pass);
}

}  // namespace oskel::engine
