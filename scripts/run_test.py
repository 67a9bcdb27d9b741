#!/usr/bin/env python3
"""Tests of scripts/run's output streams on a copy of it in a small tree of
stand-ins: a setup and a cmake that talk as the real ones do, an engine that
prints one frame line with its arguments and an island that says it started.
Nothing is installed or built. Without a display standard output holds the
engine's frames and nothing else, so that `scripts/run | jq .` works."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run")

# What the real steps print when there is nothing to do, on standard output.
SETUP = "setup: all 66 packages present"
CONFIGURE = "-- Configuring done"
BUILD = "[0/2] Re-checking globbed directories...\nninja: no work to do."

STAND_INS = {
    "scripts/setup": f'#!/bin/sh\necho "{SETUP}"\n[ -z "$SETUP_FAILS" ] || exit 7\n',
    "bin/cmake": (f'#!/bin/sh\nif [ "$1" = --build ]; then printf \'%s\\n\' "{BUILD}"; '
                  f'else echo "{CONFIGURE}"; fi\n'),
    "build/release/engine/main/oskel-engine": (
        '#!/usr/bin/env python3\nimport json, sys\n'
        'print(json.dumps({"type": "frame", "seq": 1, "args": sys.argv[1:]}))\n'),
    "build/release/Oskel": '#!/bin/sh\necho "island: started with $*"\n',
}


def run(arguments, display="", **environment):
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "scripts"))
        shutil.copy(RUN, os.path.join(root, "scripts/run"))
        for path, text in STAND_INS.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(full, os.stat(full).st_mode | stat.S_IXUSR)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "OSKEL_RUN_BUILD")}
        env["PATH"] = os.path.join(root, "bin") + os.pathsep + env["PATH"]
        if display:
            env["DISPLAY"] = display
        env.update(environment)
        return subprocess.run([os.path.join(root, "scripts/run")] + arguments, env=env,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL)


class RunScriptTest(unittest.TestCase):
    def test_standard_output_holds_only_the_frames(self):
        cases = [
            ("no display", [], "", ["--frames"]),
            ("no display, options for the engine", ["--duration", "1"], "",
             ["--frames", "--duration", "1"]),
            ("the engine asked for on a display", ["--engine", "--scenario", "demo"], ":9",
             ["--scenario", "demo"]),
        ]
        for name, arguments, display, engine_arguments in cases:
            with self.subTest(name):
                done = run(arguments, display)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = done.stdout.splitlines()
                self.assertEqual(len(lines), 1, done.stdout)
                self.assertEqual(json.loads(lines[0]),
                                 {"type": "frame", "seq": 1, "args": engine_arguments})
                for said in [SETUP] + BUILD.splitlines():
                    self.assertIn(said, done.stderr)

    def test_the_island_starts_on_a_display(self):
        done = run(["--place", "bottom"], ":9")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "island: started with --place bottom\n")
        self.assertIn(SETUP, done.stderr)
        self.assertIn("Oskel --settings", done.stderr)

    def test_a_failed_setup_starts_nothing(self):
        done = run([], SETUP_FAILS="1")
        self.assertEqual(done.returncode, 7, done.stderr)
        self.assertEqual(done.stdout, "")
        self.assertNotIn("ninja", done.stderr)


if __name__ == "__main__":
    unittest.main()
