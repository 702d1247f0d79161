#!/usr/bin/env python3
"""Draws the application icon at the bundle sizes and writes the PNG, ICNS and ICO files.

The picture: a light rounded square on a transparent background with three dark bars
(rows of a table) and an orange dot. Run it from this folder; the outputs are committed.
"""
import struct
import zlib


def draw(size):
    s = size / 32.0
    px = bytearray(size * size * 4)

    def coverage(x, y, inside):
        # 4x4 supersampling keeps the edges smooth at 32 px.
        hits = 0
        for sy in range(4):
            for sx in range(4):
                if inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                    hits += 1
        return hits / 16.0

    def rounded(x0, y0, x1, y1, r):
        def inside(x, y):
            if not (x0 <= x <= x1 and y0 <= y <= y1):
                return False
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        return inside

    def circle(cx, cy, r):
        return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    layers = [
        (rounded(1.5 * s, 1.5 * s, 30.5 * s, 30.5 * s, 7 * s), (214, 211, 209)),
        (rounded(2.5 * s, 2.5 * s, 29.5 * s, 29.5 * s, 6 * s), (245, 245, 244)),
        (rounded(8 * s, 8.75 * s, 24 * s, 11.25 * s, 1.25 * s), (41, 37, 36)),
        (rounded(8 * s, 14.75 * s, 19 * s, 17.25 * s, 1.25 * s), (41, 37, 36)),
        (rounded(8 * s, 20.75 * s, 14 * s, 23.25 * s, 1.25 * s), (41, 37, 36)),
        (circle(22 * s, 21 * s, 4.2 * s), (249, 115, 22)),
    ]
    for y in range(size):
        for x in range(size):
            r = g = b = a = 0.0
            for inside, colour in layers:
                c = coverage(x, y, inside)
                if c == 0:
                    continue
                # "over" compositing with straight alpha
                na = c + a * (1 - c)
                r = (colour[0] * c + r * a * (1 - c)) / na
                g = (colour[1] * c + g * a * (1 - c)) / na
                b = (colour[2] * c + b * a * (1 - c)) / na
                a = na
            i = (y * size + x) * 4
            px[i:i + 4] = bytes((round(r), round(g), round(b), round(a * 255)))
    return bytes(px)


def png(size):
    raw = draw(size)
    rows = b''.join(b'\0' + raw[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def main():
    p32, p128, p256 = png(32), png(128), png(256)
    for name, data in (('32x32.png', p32), ('128x128.png', p128), ('128x128@2x.png', p256)):
        with open(name, 'wb') as f:
            f.write(data)
    icns_entries = [(b'icp5', p32), (b'ic07', p128), (b'ic08', p256)]
    body = b''.join(kind + struct.pack('>I', len(d) + 8) + d for kind, d in icns_entries)
    with open('icon.icns', 'wb') as f:
        f.write(b'icns' + struct.pack('>I', len(body) + 8) + body)
    ico_images = [(32, p32), (128, p128), (256, p256)]
    header = struct.pack('<HHH', 0, 1, len(ico_images))
    offset = 6 + 16 * len(ico_images)
    directory, data = b'', b''
    for size, d in ico_images:
        directory += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(d), offset + len(data))
        data += d
    with open('icon.ico', 'wb') as f:
        f.write(header + directory + data)


if __name__ == '__main__':
    main()
