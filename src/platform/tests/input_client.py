"""An X client that records the input it receives.

Usage: input_client.py DISPLAY READY_FILE [every-key]

Maps a window over the whole screen, takes the keyboard focus, writes
READY_FILE, then prints one line per key press ("key MODS KEYSYM_NAME")
and button press ("button N"), modifier keys left out, until Escape is pressed or 20 s pass.
With "every-key" it prints every key press and release instead, modifiers
included, as "down KEYSYM_NAME" and "up KEYSYM_NAME".
"""
import sys
import time

from Xlib import X, XK

from x_display import open_display


XK.load_keysym_group("xf86")
XK.load_keysym_group("xkb")
MODIFIERS = {XK.XK_Shift_L, XK.XK_Control_L, XK.XK_Alt_L, XK.XK_Super_L}
NAMES = {}
for attr in sorted(dir(XK)):
    if attr.startswith("XK_"):
        NAMES.setdefault(getattr(XK, attr), attr[3:])


def keysym_name(sym):
    if sym in NAMES:
        return NAMES[sym]
    if 0x01000000 <= sym <= 0x0110FFFF:
        return "U+%04X" % (sym & 0xFFFFFF)
    return "0x%x" % sym


def main():
    d = open_display(sys.argv[1])
    screen = d.screen()
    win = screen.root.create_window(
        0, 0, screen.width_in_pixels, screen.height_in_pixels, 0, screen.root_depth,
        X.InputOutput, X.CopyFromParent, background_pixel=screen.white_pixel,
        override_redirect=True,
        event_mask=X.KeyPressMask | X.KeyReleaseMask | X.ButtonPressMask | X.StructureNotifyMask)
    every_key = len(sys.argv) > 3 and sys.argv[3] == "every-key"
    win.map()
    while True:
        if d.next_event().type == X.MapNotify:
            break
    win.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    with open(sys.argv[2], "w") as ready:
        ready.write("ready\n")
    deadline = time.time() + 20
    mods = [(X.ControlMask, "ctrl"), (X.Mod1Mask, "alt"), (X.ShiftMask, "shift"), (X.Mod4Mask, "meta")]
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.MappingNotify:
            d.refresh_keyboard_mapping(e)
        elif every_key and e.type in (X.KeyPress, X.KeyRelease):
            sym = d.keycode_to_keysym(e.detail, 0)
            if sym == XK.XK_Escape:
                break
            print("down" if e.type == X.KeyPress else "up", keysym_name(sym), flush=True)
        elif e.type == X.KeyPress:
            shifted = bool(e.state & X.ShiftMask)
            sym = d.keycode_to_keysym(e.detail, 1 if shifted else 0) or d.keycode_to_keysym(e.detail, 0)
            held = "+".join(n for m, n in mods if e.state & m) or "-"
            if sym == XK.XK_Escape:
                break
            if sym in MODIFIERS:
                continue
            print("key", held, keysym_name(sym), flush=True)
        elif e.type == X.ButtonPress:
            print("button", e.detail, flush=True)


if __name__ == "__main__":
    main()
