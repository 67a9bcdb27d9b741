#!/usr/bin/env python3
"""Tests of scripts/check_layers on a small tree of its own: it passes on the
tree as written, and each fault added to it fails the check with a message
that names the file, the line and what to do."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers")

DOCUMENT = """# Architecture

## Folders

- `base/`: generic helpers
- `lib/low/`: the lower folder
- `lib/mid/`: the middle folder
- `lib/high/`: the upper folder
- `docs/`: this document

## Libraries

| Library | Folder | Links |
|---|---|---|
| `oskel_base` | `base/` | nothing |
| `oskel_lib` | `lib/` | `oskel_base`, `ZLIB::ZLIB` |
"""

TREE = {
    "base/CMakeLists.txt": "oskel_library(oskel_base)\n",
    "base/text.h": "#pragma once\n",
    "base/text.cpp": '#include "base/text.h"\n',
    "lib/CMakeLists.txt": "oskel_library(oskel_lib DEPS oskel_base ZLIB::ZLIB)\n",
    "lib/low/low.h": '#pragma once\n#include "base/text.h"\n',
    "lib/mid/mid.h": '#pragma once\n#include "lib/low/low.h"\n',
    "lib/high/high.h": '#pragma once\n#include "lib/mid/mid.h"\n#include "lib/low/low.h"\n',
    "lib/high/high_linux.cpp": '#include <unistd.h>\n#include <sys/stat.h>\n#include "lib/high/high.h"\n',
    "docs/architecture.md": DOCUMENT,
}

ORDERED_WRONG = DOCUMENT.replace(
    "| `oskel_base` | `base/` | nothing |\n| `oskel_lib` | `lib/` | `oskel_base`, `ZLIB::ZLIB` |\n",
    "| `oskel_lib` | `lib/` | `oskel_base`, `ZLIB::ZLIB` |\n| `oskel_base` | `base/` | nothing |\n")

# name, files changed or added (None removes), messages expected on failure.
FAULTS = [
    ("a cycle of two folders",
     {"lib/low/low.h": '#pragma once\n#include "lib/high/high.h"\n'},
     ["lib/high/high.h:", "folders of one library include each other",
      "lib/high/ -> lib/low/", "lib/low/ -> lib/high/ at lib/low/low.h:2", "move the shared piece down"]),
    ("a ring of three folders",
     {"lib/low/low.h": '#pragma once\n#include "lib/high/high_part.h"\n',
      "lib/high/high.h": '#pragma once\n#include "lib/mid/mid.h"\n',
      "lib/high/high_part.h": "#pragma once\n"},
     ["folders of one library include each other", "lib/high/ -> lib/mid/", "lib/mid/ -> lib/low/",
      "lib/low/ -> lib/high/"]),
    ("an undocumented library and folder",
     {"extra/CMakeLists.txt": "oskel_library(oskel_extra DEPS oskel_lib)\n",
      "extra/extra.h": '#pragma once\n#include "lib/high/high.h"\n'},
     ["docs/architecture.md:1: no row for the library oskel_extra",
      "| `oskel_extra` | `extra/` | `oskel_lib` |",
      "docs/architecture.md:1: no line for the folder extra/", "- `extra/`: <what it holds>"]),
    ("a link that differs from the document",
     {"lib/CMakeLists.txt": "oskel_library(oskel_lib DEPS oskel_base)\n"},
     ["docs/architecture.md:16: oskel_lib links differ from lib/CMakeLists.txt",
      "the row should read: | `oskel_lib` | `lib/` | `oskel_base` |"]),
    ("rows out of layer order",
     {"docs/architecture.md": ORDERED_WRONG},
     ["docs/architecture.md:15: oskel_lib comes before oskel_base"]),
    ("a line for a folder that is gone",
     {"docs/architecture.md": DOCUMENT.replace("- `docs/`", "- `lib/gone/`: gone\n- `docs/`")},
     ["docs/architecture.md:9: names the folder lib/gone/, which does not exist"]),
    ("an OS header outside a platform file",
     {"lib/mid/mid.cpp": '#include "lib/mid/mid.h"\n\n#include <sys/resource.h>\n',
      "base/text.cpp": '#include "base/text.h"\n#include <windows.h>\n'},
     ["lib/mid/mid.cpp:3: includes <sys/resource.h> outside a platform file",
      "base/text.cpp:2: includes <windows.h> outside a platform file"]),
    ("a standard waiting primitive, in a platform file too",
     {"lib/mid/mid.cpp": '#include "lib/mid/mid.h"\n#include <latch>\n',
      "lib/high/high_win32.cpp": "#include <semaphore>\n#include <barrier>\n"},
     ["lib/mid/mid.cpp:2: includes <latch>, whose waits can miss their wake-up in the Windows build; "
      "use base/semaphore.h",
      "lib/high/high_win32.cpp:1: includes <semaphore>", "lib/high/high_win32.cpp:2: includes <barrier>"]),
    ("a toolkit header outside the settings program's widget layer",
     {"lib/mid/mid.cpp": "#include <gtk/gtk.h>\n"},
     ["lib/mid/mid.cpp:1: includes <gtk/gtk.h> outside a platform file"]),
    ("an include up the layers",
     {"base/text.cpp": '#include "lib/low/low.h"\n'},
     ["base/text.cpp:1: includes lib/low/low.h from oskel_lib, which oskel_base does not depend on"]),
    ("a missing document",
     {"docs/architecture.md": None},
     ["docs/architecture.md:1: missing"]),
]

# Trees that stay sound: platform files and the widget layer may include
# what others may not.
SOUND = [
    ("the tree as written", {}),
    ("platform tests and their support",
     {"lib/low/low_linux_test.cpp": "#include <sys/wait.h>\n",
      "lib/low/peer_win32_test_support.h": "#include <windows.h>\n"}),
    ("a library chosen by platform, and tests pending on one",
     {"extra/CMakeLists.txt":
          'if(WIN32)\n  set(extra_system oskel_lib)\nelse()\n  set(extra_system ZLIB::ZLIB)\nendif()\n'
          'oskel_library(oskel_extra DEPS oskel_base ${extra_system}\n'
          '  WINDOWS_TESTS_PENDING "not run there yet")\n',
      "extra/extra.cpp": '#include "lib/high/high.h"\n',
      "docs/architecture.md": DOCUMENT.replace("- `docs/`", "- `extra/`: the extra\n- `docs/`") +
      "| `oskel_extra` | `extra/` | `oskel_base`, `oskel_lib`, `ZLIB::ZLIB` |\n"}),
    ("GTK in the widget layer",
     {"settings/CMakeLists.txt": "oskel_library(oskel_settings_gtk DEPS oskel_lib)\n",
      "settings/gtk/window.cpp": "#include <gtk/gtk.h>\n",
      "docs/architecture.md": DOCUMENT.replace(
          "- `docs/`", "- `settings/gtk/`: widgets\n- `docs/`") +
      "| `oskel_settings_gtk` | `settings/` | `oskel_lib` |\n"}),
]


def run_checker(changes):
    with tempfile.TemporaryDirectory() as root:
        files = dict(TREE)
        files.update(changes)
        for path, text in files.items():
            if text is None:
                continue
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_sound_trees_pass(self):
        for name, changes in SOUND:
            with self.subTest(name):
                code, output = run_checker(changes)
                self.assertEqual(code, 0, output)
                self.assertIn("docs/architecture.md matches", output)

    def test_each_fault_fails_with_its_message(self):
        for name, changes, messages in FAULTS:
            with self.subTest(name):
                code, output = run_checker(changes)
                self.assertEqual(code, 1, output)
                for message in messages:
                    self.assertIn(message, output)


if __name__ == "__main__":
    unittest.main()
