#!/usr/bin/python3
"""The window's page carries no preview client: the build's list of the
source modules in each script (<dist>.modules.json) names none of them for
the window's build, and names them for the preview's, so the check can see
one; and the list's scripts are the window folder's scripts, the folder the
asset table is made from.

  ui_bundle_test.py <window dist> <preview dist>
"""
import json
import os
import re
import sys
import unittest

WINDOW, PREVIEW = sys.argv[1:3]
# The preview's clients and their canned world.
PREVIEW_MODULE = re.compile(r"^src/preview/[\w-]+\.ts$")


def modules(dist):
    with open(dist + ".modules.json", encoding="utf-8") as f:
        return json.load(f)


def scripts(dist):
    found = set()
    for directory, _, names in os.walk(dist):
        for name in names:
            if name.endswith(".js") and os.path.relpath(directory, dist).startswith("assets"):
                found.add(os.path.relpath(os.path.join(directory, name), dist))
    return found


class Bundle(unittest.TestCase):
    def test_the_window_holds_no_preview_module(self):
        window = modules(WINDOW)
        held = {m for ms in window.values() for m in ms}
        self.assertIn("src/client/shell.ts", held)
        self.assertEqual(sorted(m for m in held if PREVIEW_MODULE.match(m)), [])

    def test_the_preview_holds_them(self):
        held = {m for ms in modules(PREVIEW).values() for m in ms}
        self.assertTrue({"src/preview/preview.ts", "src/preview/demo.ts", "src/preview/demo-data.ts",
                         "src/preview/shell-prefs-demo.ts", "src/preview/update-demo.ts"} <= held)

    def test_the_list_is_of_the_window_folder(self):
        self.assertEqual(set(modules(WINDOW)), scripts(WINDOW))
        self.assertEqual(set(modules(PREVIEW)), scripts(PREVIEW))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
