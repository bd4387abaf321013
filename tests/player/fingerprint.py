#!/usr/bin/env python3
"""Fingerprint of a recording folder, written apart from the program for its tests.

Usage: fingerprint.py <folder>  -> prints 64 lower-case hex characters.
SHA-256 per directory: for each file (regular, not a link, name not starting
with ".", not ending in .json or .zenfo in any case), in name order: its path
relative to the folder (UTF-8), a zero byte, its modification time in whole
seconds and its size, both signed 64-bit big-endian; then for each
subdirectory (not a link, name not starting with ".") in name order: its
relative path, a zero byte, its own digest, a zero byte.
Standard library only.
"""
import hashlib
import os
import stat
import struct
import sys


def listed(folder):
    files, dirs = [], []
    for name in os.listdir(folder):
        if name.startswith("."):
            continue
        st = os.lstat(os.path.join(folder, name))
        if stat.S_ISLNK(st.st_mode):
            continue
        if stat.S_ISREG(st.st_mode):
            if not name.lower().endswith((".json", ".zenfo")):
                files.append((name, st))
        elif stat.S_ISDIR(st.st_mode):
            dirs.append(name)
    return sorted(files), sorted(dirs)


def digest(top, folder):
    h = hashlib.sha256()
    files, dirs = listed(folder)
    rel = os.path.relpath(folder, top)
    prefix = "" if rel == "." else rel + "/"
    for name, st in files:
        h.update((prefix + name).encode("utf-8") + b"\0")
        h.update(struct.pack(">qq", int(st.st_mtime), st.st_size))
    for name in dirs:
        sub = digest(top, os.path.join(folder, name))
        h.update((prefix + name).encode("utf-8") + b"\0" + sub + b"\0")
    return h.digest()


if __name__ == "__main__":
    top = os.path.abspath(sys.argv[1])
    print(digest(top, top).hex())
