#!/usr/bin/python3
"""The executable's export list for the desktop module: every name in the
module's dynamic symbol table, the ones it takes from outside and the ones
it defines itself (a template's data or an inline function's static that the
executable holds too must resolve to the executable's one copy). Names the
executable does not define are ignored by the linker.

  desktop_exports.py NM MODULE OUT
"""
import subprocess
import sys

nm, module, out = sys.argv[1:4]
listing = subprocess.run([nm, "--dynamic", "--format=posix", module], check=True, capture_output=True,
                         text=True).stdout
names = set()
for line in listing.splitlines():
    fields = line.split()
    if not fields:
        continue
    # A versioned import (memcpy@GLIBC_2.14) is listed by its bare name.
    names.add(fields[0].split("@", 1)[0])
names.discard("vhb_desktop_main")
text = "{\n" + "".join("  %s;\n" % name for name in sorted(names)) + "};\n"
try:
    with open(out) as f:
        if f.read() == text:
            sys.exit(0)  # unchanged: the executable need not link again for it
except OSError:
    pass
with open(out, "w") as f:
    f.write(text)
