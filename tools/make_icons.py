#!/usr/bin/env python3
"""Makes the application icon set in icons/ from icons/logo.svg.

Needs rsvg-convert (Debian package librsvg2-bin), only to regenerate the set;
the build uses the checked-in files. The .ico and .icns containers are written
here directly: both are a short directory in front of plain PNG images.

    python3 tools/make_icons.py [ICON_DIR]
"""
import pathlib
import struct
import subprocess
import sys

ICO_SIZES = (16, 24, 32, 48, 64, 256)
# icns element types that hold PNG data, with their pixel size.
ICNS_TYPES = (
    (b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
    (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256),
    (b"ic14", 512),
)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def render(svg: pathlib.Path, size: int) -> bytes:
    png = subprocess.run(
        ["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png", str(svg)],
        check=True, capture_output=True).stdout
    check_png(png, size)
    return png


def check_png(png: bytes, size: int) -> None:
    # The icon loader and the platforms expect 8-bit RGBA images of the asked size.
    if png[:8] != PNG_SIGNATURE or png[12:16] != b"IHDR":
        raise SystemExit("rsvg-convert did not answer a PNG image")
    width, height, depth, colour_type = struct.unpack(">IIBB", png[16:26])
    if (width, height, depth, colour_type) != (size, size, 8, 6):
        raise SystemExit(f"unexpected PNG form {width}x{height} depth {depth} type {colour_type}")


def ico(images: dict) -> bytes:
    sizes = sorted(images)
    offset = 6 + 16 * len(sizes)
    directory = struct.pack("<HHH", 0, 1, len(sizes))
    data = b""
    for size in sizes:
        png = images[size]
        side = 0 if size == 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return directory + data


def icns(images: dict) -> bytes:
    body = b"".join(kind + struct.pack(">I", 8 + len(images[size])) + images[size]
                    for kind, size in ICNS_TYPES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main() -> None:
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "icons"
    svg = root / "icons" / "logo.svg"
    sizes = set(ICO_SIZES) | {128} | {size for _, size in ICNS_TYPES}
    images = {size: render(svg, size) for size in sorted(sizes)}
    out.mkdir(parents=True, exist_ok=True)
    (out / "32x32.png").write_bytes(images[32])
    (out / "128x128.png").write_bytes(images[128])
    (out / "128x128@2x.png").write_bytes(images[256])
    (out / "icon.ico").write_bytes(ico({size: images[size] for size in ICO_SIZES}))
    (out / "icon.icns").write_bytes(icns(images))


if __name__ == "__main__":
    main()
