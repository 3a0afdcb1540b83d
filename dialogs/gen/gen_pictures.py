#!/usr/bin/env python3
"""Draws the dialog's icons and logos as PNG files, and writes the resource
list (pictures.qrc) that names them by the paths the dialog uses.

The pictures are simple shapes and letters drawn here, so no binary file is
kept in the tree. Usage: gen_pictures.py OUT_DIR (made when missing)
"""

import os
import struct
import sys
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import staged_files  # noqa: E402

# A 5x7 pixel font for the few letters the pictures need.
GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "?": [".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."],
    "b": ["#....", "#....", "####.", "#...#", "#...#", "#...#", "####."],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "*": [".....", "#.#.#", ".###.", "#####", ".###.", "#.#.#", "....."],
    ".": [".....", ".....", ".....", ".....", ".....", ".##..", ".##.."],
}


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[(0, 0, 0, 0)] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rounded(self, x0, y0, x1, y1, radius, colour):
        for y in range(y0, y1):
            for x in range(x0, x1):
                dx = max(x0 + radius - x, 0, x - (x1 - 1 - radius))
                dy = max(y0 + radius - y, 0, y - (y1 - 1 - radius))
                if dx * dx + dy * dy <= radius * radius:
                    self.put(x, y, colour)

    def ring(self, cx, cy, outer, inner, colour):
        for y in range(self.height):
            for x in range(self.width):
                d = (x - cx) ** 2 + (y - cy) ** 2
                if inner * inner <= d <= outer * outer:
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, thickness, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1) * 2
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            for oy in range(thickness):
                for ox in range(thickness):
                    self.put(int(x) + ox, int(y) + oy, colour)

    def text(self, letters, x, y, scale, colour):
        for letter in letters:
            for row, bits in enumerate(GLYPHS[letter]):
                for col, bit in enumerate(bits):
                    if bit == "#":
                        for oy in range(scale):
                            for ox in range(scale):
                                self.put(x + col * scale + ox, y + row * scale + oy, colour)
            x += 6 * scale

    def centred_text(self, letters, scale, colour):
        width = (6 * len(letters) - 1) * scale
        self.text(letters, (self.width - width) // 2, (self.height - 7 * scale) // 2, scale, colour)

    def png(self):
        raw = b"".join(b"\0" + b"".join(struct.pack("BBBB", *p) for p in row) for row in self.pixels)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


BLUE = (32, 72, 150, 255)
WHITE = (255, 255, 255, 255)


def badge(size, colour, letters, scale):
    c = Canvas(size, size)
    c.rounded(0, 0, size, size, size // 5, colour)
    c.centred_text(letters, scale, WHITE)
    return c


def settings_icon():
    c = Canvas(48, 48)
    c.rounded(0, 0, 48, 48, 9, (214, 120, 30, 255))
    c.ring(24, 24, 15, 8, WHITE)
    for x0, y0, x1, y1 in ((24, 4, 24, 44), (4, 24, 44, 24), (10, 10, 38, 38), (10, 38, 38, 10)):
        c.line(x0, y0, x1, y1, 3, WHITE)
    c.ring(24, 24, 7, 0, (214, 120, 30, 255))
    return c


def ignore_icon():
    c = Canvas(16, 16)
    c.ring(8, 8, 7, 5, (200, 40, 40, 255))
    c.line(3, 3, 12, 12, 2, (200, 40, 40, 255))
    return c


def wave(width, height, flip):
    c = Canvas(width, height)
    bars = [0.3, 0.6, 0.9, 0.5, 1.0, 0.7, 0.4, 0.8, 0.35]
    if flip:
        bars.reverse()
    step = width // len(bars)
    for i, h in enumerate(bars):
        top = int((height - h * height) / 2)
        c.rounded(i * step + 1, top, i * step + step - 1, height - top, 2, BLUE)
    return c


def logo_text():
    c = Canvas(180, 54)
    c.centred_text("TAVRO", 5, BLUE)
    return c


PICTURES = [
    # (resource prefix, alias, file, picture)
    ("/common", "TAVRO Icon", "tavro_icon.png", lambda: badge(32, BLUE, "T", 3)),
    ("/common", "Help2", "help.png", lambda: badge(16, (40, 110, 200, 255), "?", 2)),
    ("/m_ico", "Lecixon", "lexicon.png", lambda: badge(48, (40, 140, 70, 255), "Ab", 3)),
    ("/m_ico", "Settings", "settings.png", settings_icon),
    ("/m_ico", "TAVRO", "tavro.png", lambda: badge(48, BLUE, "T", 5)),
    ("/m_ico", "Ignore", "ignore.png", ignore_icon),
    ("/dict_ico", "Exceptions", "exceptions.png", lambda: badge(16, (40, 140, 70, 255), "A", 2)),
    ("/dict_ico", "Advanced", "advanced.png", lambda: badge(16, (120, 60, 160, 255), ".*", 1)),
    ("/dict_ico", "PLS", "pls.png", lambda: badge(16, (20, 130, 140, 255), "P", 2)),
    ("/logo", "TAVRO logo 1", "logo1.png", lambda: wave(54, 54, False)),
    ("/logo", "TAVRO logo 2", "logo2.png", logo_text),
    ("/logo", "TAVRO logo 3", "logo3.png", lambda: wave(54, 54, True)),
]


def main(outputs):
    parser = staged_files.parser("gen_pictures.py", __doc__)
    parser.add_argument("out_dir", metavar="OUT_DIR", type=staged_files.word)
    out = parser.parse_args().out_dir
    outputs.make_folder(out)
    prefixes = {}
    for prefix, alias, name, draw in PICTURES:
        outputs.stage(os.path.join(out, name), draw().png())
        prefixes.setdefault(prefix, []).append((alias, name))
    qrc = ["<RCC>\n"]
    for prefix, files in prefixes.items():
        qrc.append('  <qresource prefix="%s">\n' % prefix)
        qrc += ['    <file alias="%s">%s</file>\n' % (alias, name) for alias, name in files]
        qrc.append("  </qresource>\n")
    qrc.append("</RCC>\n")
    outputs.stage(os.path.join(out, "pictures.qrc"), "".join(qrc).encode("utf-8"))
    outputs.commit()


if __name__ == "__main__":
    staged_files.run("gen_pictures.py", main)
