#!/usr/bin/python3
"""The program's icons from its mark (icon.svg): the window's 32 x 32 RGBA
pixels as a C++ source, and the packaging PNGs and ICO.

  make_icons.py ICON_SVG OUT_CPP ICONS_DIR
"""
import io
import os
import subprocess
import sys

from PIL import Image

svg, out_cpp, icons = sys.argv[1:4]


def render(size):
    png = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg], capture_output=True, check=True).stdout
    return Image.open(io.BytesIO(png)).convert("RGBA")


os.makedirs(icons, exist_ok=True)
for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)):
    render(size).save(os.path.join(icons, name))
render(256).save(os.path.join(icons, "icon.ico"), sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (256, 256)])

pixels = render(32).tobytes()
assert len(pixels) == 4096
lines = []
for i in range(0, len(pixels), 32):
    lines.append('    "' + "".join("\\x%02x" % b for b in pixels[i:i + 32]) + '"')
text = """// Generated from desktop/assets/icon.svg by make_icons.py; do not edit.
#include "assets/window_icon.hpp"

namespace vhb::assets {

namespace {

constexpr char kIcon[] =
%s;

}  // namespace

std::string_view window_icon_rgba() { return {kIcon, sizeof kIcon - 1}; }

}  // namespace vhb::assets
""" % "\n".join(lines)
with open(out_cpp + ".tmp", "w") as f:
    f.write(text)
os.replace(out_cpp + ".tmp", out_cpp)
