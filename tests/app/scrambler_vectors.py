#!/usr/bin/env python3
"""Independent maker and reader of scrambled texts, for the text cipher tests.

Reads one JSON object on standard input and writes one on standard output.
  {"make": [{"key": "0x..." or decimal text, "random": int, "text_hex": str,
             "compress": "auto"|"always"|"never", "integrity": "crc"|"sha1"|"none"}...]}
      -> {"made": [printable text, ...]}
  {"read": [{"key": text, "printable": str}...]}
      -> {"read": [{"ok": bool, "flags": int, "text_hex": str}...]}
Standard library only; the CRC is written out here on purpose.
"""
import base64
import hashlib
import json
import struct
import sys
import zlib


def crc16_x25(data: bytes) -> int:
    # Reflected polynomial 0x1021 (0x8408), initial 0xFFFF, result complemented.
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc ^ 0xFFFF


assert crc16_x25(b"123456789") == 0x906E


def key_bytes(key: int) -> list:
    return [(key >> (8 * i)) & 0xFF for i in range(8)]


def compress(data: bytes) -> bytes:
    # A 32-bit big-endian length, then a zlib stream at level 9.
    return struct.pack(">I", len(data)) + zlib.compress(data, 9)


def make(case: dict) -> str:
    kb = key_bytes(int(case["key"], 0))
    payload = bytes.fromhex(case["text_hex"])
    flags = 0
    mode = case.get("compress", "auto")
    packed = compress(payload)
    if mode == "always" or (mode == "auto" and len(packed) < len(payload)):
        payload = packed
        flags |= 0x01
    integrity = case.get("integrity", "crc")
    if integrity == "crc":
        check = struct.pack(">H", crc16_x25(payload))
        flags |= 0x02
    elif integrity == "sha1":
        check = hashlib.sha1(payload).digest()
        flags |= 0x04
    else:
        check = b""
    body = bytes([case["random"] & 0xFF]) + check + payload
    out = bytearray()
    previous = 0
    for i, b in enumerate(body):
        s = b ^ kb[i % 8] ^ previous
        out.append(s)
        previous = s
    return base64.b64encode(bytes([3, flags]) + bytes(out)).decode("ascii")


def read(case: dict) -> dict:
    bad = {"ok": False, "flags": -1, "text_hex": ""}
    data = base64.b64decode(case["printable"])
    if len(data) < 3 or data[0] != 3:
        return bad
    flags = data[1]
    kb = key_bytes(int(case["key"], 0))
    clear = bytearray()
    previous = 0
    for i, s in enumerate(data[2:]):
        clear.append(s ^ kb[i % 8] ^ previous)
        previous = s
    rest = bytes(clear[1:])
    if flags & 0x02:
        if len(rest) < 2 or struct.unpack(">H", rest[:2])[0] != crc16_x25(rest[2:]):
            return bad
        rest = rest[2:]
    elif flags & 0x04:
        if len(rest) < 20 or rest[:20] != hashlib.sha1(rest[20:]).digest():
            return bad
        rest = rest[20:]
    if flags & 0x01:
        if len(rest) < 4 or struct.unpack(">I", rest[:4])[0] != len(zlib.decompress(rest[4:])):
            return bad
        rest = zlib.decompress(rest[4:])
    return {"ok": True, "flags": flags, "text_hex": rest.hex()}


def main() -> None:
    request = json.load(sys.stdin)
    answer = {}
    if "make" in request:
        answer["made"] = [make(c) for c in request["make"]]
    if "read" in request:
        answer["read"] = [read(c) for c in request["read"]]
    json.dump(answer, sys.stdout)


if __name__ == "__main__":
    main()
