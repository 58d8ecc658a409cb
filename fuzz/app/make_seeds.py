#!/usr/bin/env python3
"""Writes the seed corpus of device_listing (inputs named regression-* are findings and are kept
as they are). Run from anywhere: python3 fuzz/app/make_seeds.py"""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent
FLASH, SMC, MMC = 1, 2, 3
STATUS_COMMAND_FAILS = 0x04
STALL = struct.pack("<H", 0xFFFF)


def flags(current, extra=0):
    """The first byte: the current medium (1 to 3) and the flag bits."""
    return bytes([(current - 1) | extra])


def answer(data):
    return struct.pack("<H", len(data)) + data


def status_block(medium, sectors, files=0, free=1000, formatted=1, last=True):
    block = bytearray(512)
    struct.pack_into(">IIIIII", block, 0, medium, formatted, 0, free, files, sectors)
    if last:
        block[511] = 1
    return bytes(block)


def entry(name, extension, size, cluster=2):
    data = bytearray(32)
    data[0:8] = name.encode().ljust(8, b" ")[:8]
    data[8:11] = extension.encode().ljust(3, b" ")
    data[11] = 0x20
    struct.pack_into("<HI", data, 26, cluster, size)
    return bytes(data)


def sector(entries):
    return b"".join(entries).ljust(512, b"\0")


def write(name, data):
    (here / "corpus" / "device_listing" / name).write_bytes(data)


three = sector([entry("SONG", "MP3", 1536), entry("TALK", "REC", 0),
                b"\xe5" + entry("DELETED", "WAV", 9)[1:],
                entry("MEMO", "WAV", 5000)])
write("flash-three-files", flags(FLASH) + answer(status_block(FLASH, 1, files=3)) + answer(three))
write("three-media", flags(SMC)
      + answer(status_block(FLASH, 1, files=3, last=False)) + answer(three)
      + answer(status_block(SMC, 1, files=1, last=False)) + answer(sector([entry("CARD", "MP3", 700)]))
      + answer(status_block(MMC, 0, formatted=0)))
write("status-command-fails", flags(FLASH, STATUS_COMMAND_FAILS))
write("failed-read", flags(FLASH) + STALL)
write("unknown-medium", flags(MMC) + answer(status_block(7, 1)) + answer(three))
write("medium-zero", flags(FLASH) + answer(status_block(0, 1, last=False)) + answer(three)
      + answer(status_block(FLASH, 0)))
# A block that announces more directory sectors than the player sends.
write("announces-many-sectors", flags(FLASH) + answer(status_block(FLASH, 0xFFFFFFFF)) + answer(three))
many = [entry("F%02d" % n, "MP3", n) for n in range(80)]
write("more-than-64-entries", flags(FLASH) + answer(status_block(FLASH, 5, files=80))
      + b"".join(answer(sector(many[i:i + 16])) for i in range(0, 80, 16)))
# Short reads: each later read asks for what the one before returned.
write("short-reads", flags(FLASH) + answer(status_block(FLASH, 2)[:100]) + answer(three[:100])
      + answer(three[:50]))
