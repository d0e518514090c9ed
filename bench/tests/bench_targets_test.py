#!/usr/bin/python3
"""scripts/bench builds what the configuration it makes lists: a Release
tree with the tests off and the benchmarks on. Configured the same way here,
every benchmark source of bench/ (name_bench.cpp, name_bench.py) has its
bench_<name> target, so that a benchmark built only beside the tests does
not silently drop out of the benchmark runs."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BENCH = os.path.join(ROOT, "bench")
SOURCE = re.compile(r"^([a-z0-9_]+)_bench\.(cpp|py)$")


class BenchTargets(unittest.TestCase):
    def test_every_benchmark_is_a_target_of_the_bench_build(self):
        with tempfile.TemporaryDirectory(prefix="vhb-bench-config-") as build:
            configured = subprocess.run(
                ["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 "-DVHB_TESTS=OFF", "-DVHB_BENCH=ON"],
                capture_output=True, text=True, timeout=300)
            self.assertEqual(configured.returncode, 0, configured.stdout + configured.stderr)
            listed = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"],
                                    capture_output=True, text=True, timeout=120, check=True)
        targets = set(re.findall(r"^bench_([A-Za-z0-9_]+): ", listed.stdout, re.MULTILINE))
        sources = sorted(m.group(1) for m in map(SOURCE.match, os.listdir(BENCH)) if m)
        self.assertTrue(sources)
        self.assertEqual([name for name in sources if name not in targets], [])


if __name__ == "__main__":
    sys.exit(unittest.main())
