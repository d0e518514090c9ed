#!/usr/bin/python3
"""scripts/check-layers on small trees of three libraries (base, mid, top,
built in that order) with a test helper library, tests and a fuzz target,
beside a small web UI on its floors (types; i18n and client; ui; state and
components; containers; app)
and a one-folder site: the clean tree passes, and each planted upward use or
import cycle is named by file and line."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-layers")

CLEAN = {
    "CMakeLists.txt": "project(fixture)\nadd_subdirectory(src)\n",
    "src/CMakeLists.txt": "# Build order.\nadd_subdirectory(base)\nadd_subdirectory(mid)\n"
                          "add_subdirectory(top)\nadd_subdirectory(testing)\n",
    "src/base/CMakeLists.txt":
        "vhb_library(base\n"
        "  SOURCES base.cpp)\n"
        "vhb_test(base SOURCES tests/base_test.cpp tests/support.cpp DEPS vhb::base vhb::top vhb::testing)\n"
        "target_compile_definitions(base_tests PRIVATE VHB_BASE_TEST_TOP)\n",
    "src/base/base.hpp": "#pragma once\n#include <string>\n",
    "src/base/base.cpp": '#include "base/base.hpp"\n',
    "src/base/tests/support.hpp": '#pragma once\n#include "base/base.hpp"\n',
    "src/base/tests/support.cpp":
        '#include "base/tests/support.hpp"\n'
        "#ifdef VHB_BASE_TEST_TOP\n"
        '#include "top/top.hpp"\n'
        "#endif\n",
    "src/base/tests/base_test.cpp": '#include "base/tests/support.hpp"\n#include "testing/drive.hpp"\n',
    "src/mid/CMakeLists.txt":
        "vhb_library(mid\n"
        "  SOURCES mid.cpp\n"
        "  DEPS vhb::base)\n"
        "vhb_test(mid SOURCES tests/mid_test.cpp ../base/tests/support.cpp DEPS vhb::mid vhb::testing)\n"
        "vhb_fuzz(mid SOURCE fuzz/mid_fuzz.cpp DEPS vhb::mid)\n",
    "src/mid/mid.hpp": '#pragma once\n#include "base/base.hpp"\n',
    "src/mid/mid.cpp": '#include "mid/mid.hpp"\n',
    "src/mid/tests/mid_test.cpp": '#include "mid/mid.hpp"\n#include "base/tests/support.hpp"\n',
    "src/mid/fuzz/mid_fuzz.cpp": '#include "mid/mid.hpp"\n',
    "src/top/CMakeLists.txt": "vhb_library(top SOURCES top.cpp top_linux.cpp DEPS vhb::mid)\n"
                              "vhb_library(top_extra SOURCES extra_linux.cpp DEPS vhb::top)\n",
    "src/top/top.hpp": '#pragma once\n#include "mid/mid.hpp"\n',
    # Through mid, top reaches base.
    "src/top/top.cpp": '#include "top/top.hpp"\n#include "base/base.hpp"\n',
    "src/top/top_linux.cpp": '#include "top/top.hpp"\n',
    # The header of a Linux variant belongs with it: top_extra, not top.
    "src/top/extra.hpp": '#pragma once\n#include "top/top.hpp"\n',
    "src/top/extra_linux.cpp": '#include "top/extra.hpp"\n',
    "src/testing/CMakeLists.txt": "vhb_library(testing SOURCES drive.cpp DEPS vhb::base)\n",
    "src/testing/drive.hpp": "#pragma once\n",
    "src/testing/drive.cpp": '#include "testing/drive.hpp"\n',
    # The web UI: the entry over app/ over containers/ over the state and
    # the components over ui/ over the client and the messages over the
    # record types.
    "desktop/ui/src/main.tsx": 'import { App } from "./app/App";\nimport "./styles.css";\n',
    "desktop/ui/src/styles.css": "body {}\n",
    "desktop/ui/src/app/App.tsx": 'import { Page } from "../containers/page";\nimport type { Store } from "../state";\n',
    "desktop/ui/src/containers/page.tsx":
        'import { useStore } from "../state";\nimport { t } from "../i18n/en";\nimport { View } from "../components/page";\n'
        '// A comment may name "../app/App" or import("../app/App").\n',
    "desktop/ui/src/components/page.tsx":
        'import { Button } from "../ui/button";\nimport { t } from "../i18n/en";\nimport type { Rec } from "../types";\n',
    "desktop/ui/src/types/index.ts": "export type Rec = string;\n",
    "desktop/ui/src/state/index.ts": 'import { client } from "../client/client";\nimport { Button } from "../ui";\n',
    "desktop/ui/src/ui/index.ts": 'export { Button } from "./button";\n',
    "desktop/ui/src/ui/button.tsx": 'import { t } from "../i18n/en";\nimport type { Msg } from "../client/types";\n',
    "desktop/ui/src/client/client.ts": 'export const client = () => import("./preview");\n',
    "desktop/ui/src/client/preview.ts": 'import type { Msg } from "./types";\n',
    "desktop/ui/src/client/types.ts": "export type Msg = string;\n",
    "desktop/ui/src/i18n/en.ts": "export const t = {};\n",
    "desktop/ui/src/i18n/de.ts": "export const t = {};\n",
    # Tests stand above the tree and are not read.
    "desktop/ui/tests/app.test.tsx": 'import { App } from "../src/app/App";\n',
    "site/share/src/main.ts": "import { poll } from './rendezvous';\nimport { sha256 } from '@noble/hashes/sha2.js';\n",
    "site/share/src/rendezvous.ts": "export function poll() {}\n",
}

# (what is planted, {file: (text replaced, replacement)}, the lines the check prints)
PLANTED = [
    ("an upward include in a library source",
     {"src/base/base.cpp": ('#include "base/base.hpp"\n', '#include "base/base.hpp"\n#include "mid/mid.hpp"\n')},
     ['src/base/base.cpp:2: base includes "mid/mid.hpp" of mid, built after it, which it does not depend on']),
    ("an upward include in a header",
     {"src/mid/mid.hpp": ("#pragma once\n", '#pragma once\n#include "top/top.hpp"\n')},
     ['src/mid/mid.hpp:2: mid includes "top/top.hpp" of top, built after it, which it does not depend on']),
    ("a header of a sibling library not linked",
     {"src/top/top.cpp": ('#include "base/base.hpp"\n', '#include "top/extra.hpp"\n')},
     ['src/top/top.cpp:2: top includes "top/extra.hpp" of top_extra, built after it, which it does not depend on']),
    ("a dependency on a library built later",
     {"src/base/CMakeLists.txt": ("  SOURCES base.cpp)\n", "  SOURCES base.cpp\n  DEPS vhb::top)\n")},
     ["src/base/CMakeLists.txt:3: base depends on top, which is built after it"]),
    ("a dependency on no library",
     {"src/mid/CMakeLists.txt": ("  DEPS vhb::base)\n", "  DEPS vhb::base vhb::nothing)\n")},
     ["src/mid/CMakeLists.txt:3: mid depends on nothing, which no CMake file defines"]),
    ("a test including a library it does not link",
     {"src/mid/tests/mid_test.cpp": ('#include "mid/mid.hpp"\n', '#include "mid/mid.hpp"\n#include "top/top.hpp"\n')},
     ['src/mid/tests/mid_test.cpp:2: mid_tests includes "top/top.hpp" of top, '
      "which it does not depend on"]),
    ("a library including a test helper",
     {"src/mid/mid.cpp": ('#include "mid/mid.hpp"\n', '#include "mid/mid.hpp"\n#include "base/tests/support.hpp"\n')},
     ['src/mid/mid.cpp:2: mid includes "base/tests/support.hpp", a test or tool file']),
    ("a helper of a library the test does not reach",
     {"src/mid/tests/mid_test.cpp": ('#include "base/tests/support.hpp"\n', '#include "top/tests/helper.hpp"\n'),
      "src/top/tests/helper.hpp": (None, "#pragma once\n")},
     ['src/mid/tests/mid_test.cpp:2: mid_tests includes "top/tests/helper.hpp", '
      "a helper of a library it does not depend on"]),
    ("an include the test's macro no longer guards",
     {"src/base/tests/support.cpp": ("#ifdef VHB_BASE_TEST_TOP\n", "#if 1\n")},
     ['src/base/tests/support.cpp:3: mid_tests includes "top/top.hpp" of top, '
      "which it does not depend on"]),
    ("a fuzz target including a library it does not link",
     {"src/mid/fuzz/mid_fuzz.cpp": ('#include "mid/mid.hpp"\n', '#include "testing/drive.hpp"\n')},
     ['src/mid/fuzz/mid_fuzz.cpp:1: fuzz_mid includes "testing/drive.hpp" of testing, '
      "which it does not depend on"]),
    ("a TypeScript import of a higher floor",
     {"desktop/ui/src/i18n/de.ts": (None, 'import { useStore } from "../state";\nexport const t = {};\n')},
     ['desktop/ui/src/i18n/de.ts:1: i18n imports "../state" of state/, on a floor above it']),
    ("a TypeScript import of another folder on the same floor",
     {"desktop/ui/src/i18n/de.ts": (None, 'import type { Msg } from "../client/types";\n')},
     ['desktop/ui/src/i18n/de.ts:1: i18n imports "../client/types" of client/, beside it on its floor']),
    ("a container importing the app, which imports the container",
     {"desktop/ui/src/containers/page.tsx": ('import { t }', 'import { App } from "../app/App";\nimport { t }')},
     ['desktop/ui/src/containers/page.tsx:2: containers imports "../app/App" of app/, on a floor above it',
      "desktop/ui/src/app/App.tsx:1: import cycle: app/App.tsx -> containers/page.tsx -> app/App.tsx"]),
    ("a cycle of type imports inside one folder",
     {"desktop/ui/src/client/types.ts": (None, 'import type { Preview } from "./preview";\nexport type Msg = string;\n')},
     ["desktop/ui/src/client/preview.ts:1: import cycle: client/preview.ts -> client/types.ts -> client/preview.ts"]),
    ("a cycle through a dynamic import",
     {"desktop/ui/src/client/preview.ts": (None, 'import { client } from "./client";\n')},
     ["desktop/ui/src/client/client.ts:1: import cycle: client/client.ts -> client/preview.ts -> client/client.ts"]),
    ("a cycle in a site",
     {"site/share/src/rendezvous.ts": (None, "import { start } from './main';\n")},
     ["site/share/src/main.ts:1: import cycle: main.ts -> rendezvous.ts -> main.ts"]),
    ("a container importing the entry",
     {"desktop/ui/src/containers/page.tsx": ('import { t }', 'import "../main";\nimport { t }')},
     ['desktop/ui/src/containers/page.tsx:2: containers imports "../main" of the entry, which stands above every floor',
      "desktop/ui/src/app/App.tsx:1: import cycle: app/App.tsx -> containers/page.tsx -> main.tsx -> app/App.tsx"]),
    ("a component importing the client's types, and the state beside it",
     {"desktop/ui/src/components/page.tsx": ('import { t }', 'import type { Msg } from "../client/types";\n'
                                             'import { useStore } from "../state";\nimport { t }')},
     ['desktop/ui/src/components/page.tsx:2: components imports "../client/types" of client/, which components/ '
      "may not import at all",
      'desktop/ui/src/components/page.tsx:3: components imports "../state" of state/, beside it on its floor']),
    ("a folder on no floor, an import out of the tree and one of no file",
     {"desktop/ui/src/extra/x.ts": (None, 'import { t } from "../i18n/en";\n'),
      "site/share/src/main.ts": ("import { poll }", "import { t } from '../../../desktop/ui/src/i18n/en';\nimport { poll }"),
      "desktop/ui/src/state/index.ts": ('import { Button }', 'import "./gone";\nimport { Button }')},
     ["desktop/ui/src/extra/x.ts: extra/ is on no floor of desktop/ui/src",
      'desktop/ui/src/state/index.ts:2: imports "./gone", which is no file',
      'site/share/src/main.ts:1: imports "../../../desktop/ui/src/i18n/en", outside site/share/src']),
]


def make_tree(root, edits=None):
    files = dict(CLEAN)
    for path, (old, new) in (edits or {}).items():
        if old is None:
            files[path] = new
        else:
            assert old in files[path], (path, old)
            files[path] = files[path].replace(old, new, 1)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def check(root, *args):
    run = subprocess.run([sys.executable, SCRIPT, "--root", root, *args], capture_output=True, text=True,
                         timeout=60)
    return run.returncode, run.stdout.splitlines()


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root)
            self.assertEqual(check(root), (0, []))

    def test_planted_upward_uses_are_named_by_file_and_line(self):
        for what, edits, expected in PLANTED:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                make_tree(root, edits)
                code, lines = check(root)
                self.assertEqual(code, 1)
                self.assertEqual(lines, expected + [f"check-layers: {len(expected)} uses that the dependencies do not cover"])

    def test_graph_lists_each_library_and_its_dependencies_in_build_order(self):
        with tempfile.TemporaryDirectory() as root:
            make_tree(root)
            self.assertEqual(check(root, "--graph"),
                             (0, ["base:", "mid: base", "top: mid", "top_extra: top", "testing: base"]))


if __name__ == "__main__":
    unittest.main()
