"""A window program's start as its user sees it: the program started by
hand on a display of the window harness, and its window's pixels read from
the X server (XGetImage, through PIL) from the start until the picture has
settled. No WebDriver and nothing inside the program: only what the screen
shows.

    from first_paint import watch_start
    start = watch_start(display, [program], env)
    start.complete   # seconds from the start to the first painted page
    start.blank_between, start.frames

A frame is blank when one colour covers all of it but specks (the window
before anything is drawn, the toolkit's background, the page's background
alone). The page is complete at the first frame from which every later one
is the settled picture but for a few pixels (a name filled in late, a caret).
The strip at the right edge where the view's overlay scrollbar fades in and
out is left out of every comparison.
"""
import subprocess
import time

from PIL import Image, ImageChops, ImageDraw, ImageGrab
from Xlib import display as xdisplay

SCROLLBAR = 16        # device pixels at the right edge
SPECKS = 0.0001       # of the area: what a blank frame may hold besides its colour
LATE_PIXELS = 0.001   # of the area: what a complete frame may still lack
CHANGED_LEVEL = 16    # a pixel differs when a channel does by more than this


class Start:
    """One start: the frames that differed from the one before, each with
    the seconds since the program was started."""

    def __init__(self, frames):
        self.frames = frames
        self.blank = [is_blank(image) for _, image in frames]
        final = frames[-1][1] if frames else None
        complete = len(frames)
        for i in range(len(frames) - 1, -1, -1):
            if self.blank[i] or differing(frames[i][1], final) > LATE_PIXELS:
                break
            complete = i
        self.complete_index = complete if frames and not self.blank[-1] else None
        firsts = [i for i, b in enumerate(self.blank) if not b]
        self.first_content_index = firsts[0] if firsts else None

    @property
    def complete(self):
        return None if self.complete_index is None else self.frames[self.complete_index][0]

    @property
    def first_content(self):
        return None if self.first_content_index is None else self.frames[self.first_content_index][0]

    @property
    def blank_between(self):
        """Blank frames after the first one with content, before the page is complete."""
        if self.complete_index is None or self.first_content_index is None:
            return 0
        return sum(self.blank[self.first_content_index:self.complete_index])

    @property
    def on_the_way(self):
        """Frames with content shown before the complete one."""
        if self.complete_index is None or self.first_content_index is None:
            return 0
        return self.complete_index - self.first_content_index - self.blank_between

    def strip(self, path, width=360):
        """The frames side by side, scaled to `width` each, their times under them."""
        if not self.frames:
            return
        scale = width / self.frames[0][1].width
        height = int(self.frames[0][1].height * scale)
        sheet = Image.new("RGB", (width * len(self.frames), height + 18), "white")
        pen = ImageDraw.Draw(sheet)
        for i, (at, image) in enumerate(self.frames):
            sheet.paste(image.resize((width, height)), (i * width, 0))
            mark = " complete" if i == self.complete_index else " blank" if self.blank[i] else ""
            pen.text((i * width + 4, height + 3), "%.3f s%s" % (at, mark), fill="black")
        sheet.save(path)


def is_blank(image):
    colours = image.getcolors(image.width * image.height)
    return max(count for count, _ in colours) >= (1 - SPECKS) * image.width * image.height


def differing(a, b):
    """The share of pixels that differ between two frames of one size."""
    if a.size != b.size:
        return 1.0
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v > CHANGED_LEVEL else 0)
    return diff.histogram()[255] / (a.width * a.height)


def _window_of(d, pid):
    """The top-level client window that the process `pid` owns, once the window manager lists it."""
    root = d.screen().root
    listed = root.get_full_property(d.intern_atom("_NET_CLIENT_LIST"), 0)
    pid_atom = d.intern_atom("_NET_WM_PID")
    for wid in (listed.value if listed else []):
        window = d.create_resource_object("window", wid)
        owner = window.get_full_property(pid_atom, 0)
        if owner and owner.value and owner.value[0] == pid:
            return window
    return None


def watch_start(display, argv, env, settle=1.5, limit=30.0):
    """Starts `argv` on `display` and reads its window until the picture
    has kept still for `settle` seconds after something was drawn, or for
    `limit` seconds in all; then stops the program (SIGTERM) and returns
    the Start."""
    d = xdisplay.Display(display.env["DISPLAY"])
    frames = []
    started = time.monotonic()
    program = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = None
        changed = started
        drawn = False  # the latest frame is not blank
        while time.monotonic() - started < limit:
            if window is None:
                window = _window_of(d, program.pid)
                if window is None:
                    time.sleep(0.002)
                    continue
            try:
                size = window.get_geometry()
                at = window.translate_coords(d.screen().root, 0, 0)
            except Exception:  # the window went away
                break
            now = time.monotonic()
            left, top = -at.x, -at.y
            image = ImageGrab.grab(bbox=(left, top, left + size.width - SCROLLBAR, top + size.height),
                                   xdisplay=display.env["DISPLAY"])
            if not frames or differing(image, frames[-1][1]) > 0:
                frames.append((now - started, image))
                changed = now
                drawn = not is_blank(image)
            elif drawn and now - changed > settle:
                break
    finally:
        program.terminate()
        try:
            program.wait(30)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        d.close()
    return Start(frames)
