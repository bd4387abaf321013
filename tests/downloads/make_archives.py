#!/usr/bin/env python3
"""Writes one test archive: make_archives.py KIND OUTPUT [NAME...].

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

Sizes:
claims_tib:      a zip of under 200 bytes whose one file claims 1 TiB (zip64).
claims_tib_tar:  a tar whose one file claims 1 TiB, with a few bytes of data.
bomb:            a zip whose one file of 48 MiB of zeros deflates to 48 KiB.
lying_bomb:      the same file declared 4 KiB long.
three_mib:       a tar of three files of 1 MiB each.
short_by_4gib:   a zip64 entry declaring 4 GiB more than it holds: the
                 low 32 bits of its size, all that libarchive checks, match.

Named entries, each holding "entry N: NAME" (N from 1), the names given
after OUTPUT as they are, composed or not:
zip_of:          a zip, its names flagged UTF-8.
pax_of:          a pax tar (names in UTF-8 in its extended headers).
gnu_of:          a GNU tar (names as UTF-8 bytes in its headers).

Accented names ("caméra Nord/142500_é.zevideo", "142600_ça.txt"):
accented_zip:    a zip, its names flagged UTF-8.
accented_pax:    a pax tar (names in UTF-8 in its extended headers).
accented_gnu:    a GNU tar (names as UTF-8 bytes in its headers).
"""
import io
import struct
import sys
import tarfile
import zipfile
import zlib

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


def one_entry_zip(path, name, data, declared):
    """A deflated zip64 entry written by hand: its sizes say what is asked."""
    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    compressed = raw.compress(data) + raw.flush()
    name = name.encode()
    crc = zlib.crc32(data)
    extra = struct.pack("<HHQQ", 1, 16, declared, len(compressed))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x5821, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(extra)) + name + extra
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0x5821, crc, 0xFFFFFFFF,
                          0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0o100644 << 16, 0) + name + extra
    offset = len(local) + len(compressed)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), offset, 0)
    with open(path, "wb") as out:
        out.write(local + compressed + central + end)


def claims_tib_tar(path):
    info = tarfile.TarInfo("142500_huge.zevideo")
    info.size = 1 << 40
    info.mtime = 1700000000
    with open(path, "wb") as out:
        out.write(info.tobuf(tarfile.GNU_FORMAT) + b"tiny" + bytes(508) + bytes(1024))


def three_mib(path):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        for n in range(3):
            add(tar, "14250%d_mib.zevideo" % n, bytes([n]) * (1 << 20))


ACCENTED = [("caméra Nord/142500_é.zevideo", b"video bytes\n"), ("142600_ça.txt", b"text\n")]


def accented_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in ACCENTED:
            z.writestr(name, data)


def accented_tar(path, form):
    with tarfile.open(path, "w", format=form, encoding="utf-8") as tar:
        for name, data in ACCENTED:
            add(tar, name, data)


def named(names):
    return [(name, ("entry %d: %s\n" % (n, name)).encode()) for n, name in enumerate(names, 1)]


def zip_of(path, names):
    with zipfile.ZipFile(path, "w") as z:
        for name, data in named(names):
            info = zipfile.ZipInfo(name, (2024, 5, 3, 14, 25, 0))
            info.external_attr = 0o100644 << 16
            z.writestr(info, data)


def tar_of(path, names, form):
    with tarfile.open(path, "w", format=form, encoding="utf-8") as tar:
        for name, data in named(names):
            add(tar, name, data)


def make_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("142500_a.txt", b"zip member a\n")
        z.writestr("cams/142600_b.txt", b"zip member b\n")


def nested(path):
    with tarfile.open(path, "w", format=tarfile.GNU_FORMAT) as tar:
        add(tar, "x.ZETAR", b"not to be hashed\n")
        add(tar, "142500_cam.zevideo", b"video bytes\n")


if __name__ == "__main__":
    if sys.argv[1] in ("zip_of", "pax_of", "gnu_of"):
        names = sys.argv[3:]
        if sys.argv[1] == "zip_of":
            zip_of(sys.argv[2], names)
        else:
            tar_of(sys.argv[2], names, tarfile.PAX_FORMAT if sys.argv[1] == "pax_of" else tarfile.GNU_FORMAT)
        sys.exit(0)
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
        "claims_tib": lambda p: one_entry_zip(p, "142500_huge.bin", b"tiny\n" * 3, 1 << 40),
        "claims_tib_tar": claims_tib_tar,
        "bomb": lambda p: one_entry_zip(p, "142500_bomb.bin", bytes(48 << 20), 48 << 20),
        "lying_bomb": lambda p: one_entry_zip(p, "142500_bomb.bin", bytes(48 << 20), 4096),
        "three_mib": three_mib,
        "short_by_4gib": lambda p: one_entry_zip(p, "142500_short.bin", b"tiny\n" * 3, 15 + (1 << 32)),
        "accented_zip": accented_zip,
        "accented_pax": lambda p: accented_tar(p, tarfile.PAX_FORMAT),
        "accented_gnu": lambda p: accented_tar(p, tarfile.GNU_FORMAT),
    }[sys.argv[1]](sys.argv[2])
