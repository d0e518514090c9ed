#!/usr/bin/python3
"""Another program that holds a key combination: grabs KEYSYM with the X
modifier mask MODS on the root window of DISPLAY, says "ready", and keeps
the grab until its standard input closes."""
import os
import sys

from Xlib import X, XK

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "platform", "tests"))
from x_display import open_display  # noqa: E402


def main():
    name, keysym, mods = sys.argv[1], sys.argv[2], int(sys.argv[3])
    d = open_display(name)
    root = d.screen().root
    keycode = d.keysym_to_keycode(XK.string_to_keysym(keysym))
    root.grab_key(keycode, mods, False, X.GrabModeAsync, X.GrabModeAsync)
    d.sync()
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
