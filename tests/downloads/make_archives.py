#!/usr/bin/env python3
"""Writes one test archive: make_archives.py KIND OUTPUT.

hostile:   a tar naming paths outside its folder, an absolute path, a path
           through "..", a symbolic link and a hard link to /etc, a folder
           entry and the files below it, a file below "outlink" (a link the
           folder may hold already).
truncated: a tar of four files cut in the middle of the third.
zip:       a zip of two files, one in a folder.
nested:    a tar holding an archive named x.ZETAR beside a recording file.

The damaged zips below hold three files: one that would replace
141000_before.txt, a sound one, then the damaged one (142600_b.txt).
badcrc:          stored, a byte of the last file changed ("ZIP bad CRC").
badcrc_deflated: deflated, the last file's CRC changed in both headers.
longer:          deflated, the last file's size declared 5000 bytes too long.
shorter:         deflated, the last file's size declared 5000 bytes too short.
truncated_zip:   deflated, cut in the middle of the last file's data.
"""
import io
import struct
import sys
import tarfile
import zipfile

GOOD = b"recorded minute\n" * 4000


def add(tar, name, data, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.mode = 0o644
    info.mtime = 1700000000
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    else:
        if kind == tarfile.DIRTYPE:
            info.mode = 0o755
        tar.addfile(info)


def hostile(path):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        add(tar, "../outside.txt", b"outside\n")
        add(tar, "/tmp/ostrel_absolute_entry.txt", b"absolute\n")
        add(tar, "sub/../142500_inside.txt", b"inside\n")
        add(tar, "link", b"", tarfile.SYMTYPE, "/etc")
        add(tar, "link/evil.txt", b"through the link\n")
        add(tar, "hard", b"", tarfile.LNKTYPE, "/etc/hostname")
        add(tar, "folder", b"", tarfile.DIRTYPE)
        add(tar, "folder/142501_kept.txt", b"kept below a folder entry\n")
        add(tar, "outlink/142502_through.txt", b"through a link of the folder\n")


def truncated(path):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        add(tar, "141000_before.txt", b"replaced\n")
        add(tar, "142500_first.txt", b"first file\n" * 10)
        add(tar, "142600_second.txt", b"s" * 20000)
        add(tar, "142700_third.txt", b"third\n")
    data = buffer.getvalue()
    # Blocks of 512 bytes: the first two files take two each, the third's
    # header one, its data 40: cut inside that data.
    with open(path, "wb") as out:
        out.write(data[: 512 * 5 + 9000])


def damaged_zip(compression):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as z:
        z.writestr("141000_before.txt", b"replaced\n")
        z.writestr("142500_a.txt", b"sound member\n")
        z.writestr("142600_b.txt", GOOD)
    data = bytearray(buffer.getvalue())
    return data, data.rfind(b"PK\x03\x04"), data.rfind(b"PK\x01\x02")


def badcrc(path):
    data, local, _ = damaged_zip(zipfile.ZIP_STORED)
    name, extra = struct.unpack_from("<HH", data, local + 26)
    data[local + 30 + name + extra + 100] ^= 0xFF
    open(path, "wb").write(data)


def badcrc_deflated(path):
    data, local, central = damaged_zip(zipfile.ZIP_DEFLATED)
    data[local + 14] ^= 0x01
    data[central + 16] ^= 0x01
    open(path, "wb").write(data)


def wrong_size(path, delta):
    data, local, central = damaged_zip(zipfile.ZIP_DEFLATED)
    size = struct.unpack_from("<I", data, local + 22)[0] + delta
    struct.pack_into("<I", data, local + 22, size)
    struct.pack_into("<I", data, central + 24, size)
    open(path, "wb").write(data)


def truncated_zip(path):
    data, local, _ = damaged_zip(zipfile.ZIP_DEFLATED)
    name, extra = struct.unpack_from("<HH", data, local + 26)
    compressed = struct.unpack_from("<I", data, local + 18)[0]
    open(path, "wb").write(data[: local + 30 + name + extra + compressed // 2])


def make_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("142500_a.txt", b"zip member a\n")
        z.writestr("cams/142600_b.txt", b"zip member b\n")


def nested(path):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        add(tar, "x.ZETAR", b"not to be hashed\n")
        add(tar, "142500_cam.zevideo", b"video bytes\n")


if __name__ == "__main__":
    {
        "hostile": hostile,
        "truncated": truncated,
        "zip": make_zip,
        "nested": nested,
        "badcrc": badcrc,
        "badcrc_deflated": badcrc_deflated,
        "longer": lambda p: wrong_size(p, 5000),
        "shorter": lambda p: wrong_size(p, -5000),
        "truncated_zip": truncated_zip,
    }[sys.argv[1]](sys.argv[2])
