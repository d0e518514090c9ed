"""PNG files made by PIL (and, for what PIL cannot write, by a small writer
of our own), each with the RGBA pixels PIL reads from it; and PNG files we
made, read back by PIL.

  pil_peer.py make DIR    writes NAME.png and NAME.rgba for every case
  pil_peer.py read FILE   prints the PIL mode, size and RGBA hex of FILE
"""
import struct
import sys
import zlib

from PIL import Image


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def raw_png(width, height, color_type, depth, rows, interlace=False):
    """rows: list of rows, each a bytes of packed samples (filter type 0)."""
    samples = {0: 1, 2: 3, 4: 2, 6: 4}[color_type]
    bpp = samples * depth // 8
    data = b""
    if not interlace:
        for r in rows:
            data += b"\0" + r
    else:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        for x0, y0, dx, dy in passes:
            xs = list(range(x0, width, dx))
            if not xs:
                continue
            for y in range(y0, height, dy):
                data += b"\0" + b"".join(rows[y][x * bpp:(x + 1) * bpp] for x in xs)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlace else 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")


def rgba_of(path):
    return Image.open(path).convert("RGBA").tobytes()


def make(out):
    w, h = 13, 7
    cases = {}
    rgb = Image.new("RGB", (w, h))
    rgb.putdata([(x * 19 % 256, y * 37 % 256, (x * y) % 256) for y in range(h) for x in range(w)])
    rgb.save(f"{out}/rgb.png")
    rgba = Image.new("RGBA", (w, h))
    rgba.putdata([(x * 19 % 256, y * 37 % 256, 7, (x + y) * 17 % 256) for y in range(h) for x in range(w)])
    rgba.save(f"{out}/rgba.png")
    grey_alpha = Image.new("LA", (w, h))
    grey_alpha.putdata([(x * 20 % 256, y * 40 % 256) for y in range(h) for x in range(w)])
    grey_alpha.save(f"{out}/grey_alpha.png")
    grey = Image.new("L", (w, h))
    grey.putdata([(x * 7 + y * 11) % 256 for y in range(h) for x in range(w)])
    grey.save(f"{out}/grey.png")
    palette = Image.new("P", (w, h))
    palette.putpalette([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    palette.putdata([(x + y) % 4 for y in range(h) for x in range(w)])
    palette.save(f"{out}/palette_trns.png", transparency=bytes([0, 128, 255, 64]))
    one_bit = Image.new("1", (w, h))
    one_bit.putdata([255 if (x ^ y) & 1 else 0 for y in range(h) for x in range(w)])
    one_bit.save(f"{out}/grey_1bit.png")
    # 16-bit RGB and an interlaced image: PIL reads them but cannot write them.
    rows16 = [b"".join(struct.pack(">HHH", x * 4099, y * 9001, 65535 - x * 3) for x in range(w)) for y in range(h)]
    with open(f"{out}/rgb16.png", "wb") as f:
        f.write(raw_png(w, h, 2, 16, rows16))
    rows_i = [bytes(v for x in range(w) for v in (x * 19 % 256, y * 37 % 256, 200, (x * 31 + y) % 256)) for y in range(h)]
    with open(f"{out}/interlaced.png", "wb") as f:
        f.write(raw_png(w, h, 6, 8, rows_i, interlace=True))
    for name in ["rgb", "rgba", "grey_alpha", "grey", "palette_trns", "grey_1bit", "rgb16", "interlaced"]:
        with open(f"{out}/{name}.rgba", "wb") as f:
            f.write(rgba_of(f"{out}/{name}.png"))


def read(path):
    image = Image.open(path)
    image.load()
    print(image.mode, image.size[0], image.size[1], image.convert("RGBA").tobytes().hex())


if __name__ == "__main__":
    {"make": make, "read": read}[sys.argv[1]](sys.argv[2])
