#!/usr/bin/python3
"""Another program that holds a key combination: grabs KEYSYM with the X
modifier mask MODS on the root window of DISPLAY, says "ready", and keeps
the grab until its standard input closes."""
import sys

from Xlib import X, XK, display


def main():
    name, keysym, mods = sys.argv[1], sys.argv[2], int(sys.argv[3])
    d = display.Display(name)
    root = d.screen().root
    keycode = d.keysym_to_keycode(XK.string_to_keysym(keysym))
    root.grab_key(keycode, mods, False, X.GrabModeAsync, X.GrabModeAsync)
    d.sync()
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
