#!/usr/bin/env python3
"""Writes one test archive: make_archives.py KIND OUTPUT.

hostile:   a tar naming paths outside its folder, an absolute path, a path
           through "..", a symbolic link and a hard link to /etc, a folder
           entry and the files below it.
truncated: a tar of three files cut in the middle of the second.
zip:       a zip of two files, one in a folder.
nested:    a tar holding an archive named x.ZETAR beside a recording file.
"""
import io
import sys
import tarfile
import zipfile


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


def truncated(path):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        add(tar, "142500_first.txt", b"first file\n" * 10)
        add(tar, "142600_second.txt", b"s" * 20000)
        add(tar, "142700_third.txt", b"third\n")
    data = buffer.getvalue()
    # Header blocks of 512 bytes: the first file takes two, the second's
    # header one, its data 40: cut inside that data.
    with open(path, "wb") as out:
        out.write(data[: 512 * 3 + 9000])


def make_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("142500_a.txt", b"zip member a\n")
        z.writestr("cams/142600_b.txt", b"zip member b\n")


def nested(path):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        add(tar, "x.ZETAR", b"not to be hashed\n")
        add(tar, "142500_cam.zevideo", b"video bytes\n")


if __name__ == "__main__":
    {"hostile": hostile, "truncated": truncated, "zip": make_zip, "nested": nested}[sys.argv[1]](sys.argv[2])
