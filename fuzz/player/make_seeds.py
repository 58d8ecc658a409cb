#!/usr/bin/env python3
"""Writes the seed corpora of player_media and player_commands (inputs named regression-* are
findings and are kept as they are). Run from anywhere: python3 fuzz/player/make_seeds.py"""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent

# player_media: patch count, patches (16-bit offset, byte), then operations.
# The base image: boot sector at 0, FATs at 512 and 1536, root directory at 2560, data (cluster 2)
# at 6656 (the base image has a root of 128 entries). Seed files by cluster: song 27-29, gone 8 (deleted), voice memo 9-26.
STATUS, READ, WRITE, DELETE, FORMAT, RAW_DATA, ANY_COMMAND = range(7)


def patches(*pairs):
    return bytes([len(pairs)]) + b"".join(struct.pack("<HB", at, value) for at, value in pairs)


def write(sectors, name, short_by=0, cut_after=0xFF, raw_entry=b""):
    return bytes([WRITE, sectors, name, short_by, cut_after]) + raw_entry


every_command = (bytes([STATUS, READ, 1, READ, 2, READ, 3, READ, 4]) + write(3, 0, 100) +
                 bytes([DELETE, 2, STATUS]))
media = {
    "valid": patches() + every_command,
    "write-long-name-then-read": patches() + write(8, 1) + bytes([STATUS, READ, 4, READ, 5]),
    "write-broken-off": patches() + write(5, 2, 0, 2) + bytes([STATUS, READ, 2]),
    "write-raw-entry": patches() + write(1, 0xC1, 0, 0xFF, b"SONG\0\0\0\0MP3" + b" " * 14 +
                                               b"\0\0\0" + struct.pack("<I", 400)),
    "stray-data-and-commands": patches() + bytes([RAW_DATA, 128]) + bytes(512) +
                               bytes([ANY_COMMAND, 10, 1, 0, 8, 0, ANY_COMMAND, 9, 0, 0, 15, 0]),
    "format-then-write": patches() + bytes([FORMAT]) + write(2, 1) + bytes([STATUS, READ, 1]),
    "chain-loop": patches((554, 0x1B), (555, 0xF0)) + every_command,
    "chain-leaves-volume": patches((557, 0xFF), (558, 0x7F)) + every_command,
    "chain-ends-free": patches((556, 0x00), (557, 0x00)) + every_command,
    "half-written-fat": patches(*[(512 + 13 + i, 0) for i in range(27)]) + every_command,
    "fats-differ": patches((1536 + 20, 0x55), (1536 + 21, 0x55)) + every_command,
    "zero-sectors-per-cluster": patches((13, 0)) + every_command,
    "odd-sectors-per-cluster": patches((13, 3)) + every_command,
    "huge-cluster": patches((13, 128)) + every_command,
    "no-fats": patches((16, 0)) + every_command,
    "many-fats": patches((16, 200)) + every_command,
    "huge-root": patches((17, 0xFF), (18, 0xFF)) + every_command,
    "small-root": patches((17, 0x10), (18, 0)) + every_command,
    "reserved-past-end": patches((14, 0xFF), (15, 0xFF)) + every_command,
    "total-past-device": patches((19, 0xFF), (20, 0xFF)) + every_command,
    "total-in-32-bits": patches((19, 0), (20, 0), (32, 0x00), (33, 0x02)) + every_command,
    "no-fat-sectors": patches((22, 0)) + every_command,
    "fat-too-small": patches((22, 1)) + every_command,
    "sector-of-1024": patches((11, 0), (12, 4)) + every_command,
    "media-mark-differs": patches((21, 0xF0)) + every_command,
    "no-signature": patches((510, 0)) + every_command,
    "other-fat16-label": patches(*[(54 + i, c) for i, c in enumerate(b"FAT16   ")]) + every_command,
    "entry-cluster-out-of-volume": patches((2560 + 32 * 1 + 26, 0xFF), (2560 + 32 * 1 + 27, 0xFF))
                                   + every_command,
    "entry-size-huge": patches(*[(2560 + 32 * 1 + 28 + i, 0xFF) for i in range(4)]) +
                       every_command,
    "long-name-checksum-wrong": patches((2560 + 32 * 2 + 13, 0x00)) + every_command,
    "entries-become-directories": patches((2560 + 32 * 1 + 11, 0x10), (2560 + 32 * 3 + 11, 0x08))
                                  + every_command,
    "no-end-of-directory": patches(*[(2560 + 32 * k, 0x41) for k in range(5, 21)]) +
                           bytes([STATUS]) + write(1, 0) + bytes([STATUS]),
}

# player_commands: operations.
CONTROL, VENDOR, BULK_IN, BULK_OUT, RESET_ENDPOINT, PORT_RESET, CONFIGURE, FAULTS, WRITE_FILE = \
    range(9)
IN, OUT, SPARE = 0, 3, 5
WRITE_CMD, DELETE_CMD, FORMAT_CMD, READ_CMD, STATUS_CMD = range(5)


def control(request_type, request, value, index, length, data=b""):
    return bytes([CONTROL, request_type, request]) + struct.pack("<HHH", value, index, length) + \
        bytes([len(data)]) + data


def vendor(request, value, command):
    return bytes([VENDOR, request]) + struct.pack("<H", value) + bytes([command])


def bulk_in(size, endpoint=IN):
    return bytes([BULK_IN, endpoint, size // 16])


def bulk_out(data, endpoint=OUT):
    return bytes([BULK_OUT, endpoint]) + struct.pack("<H", len(data)) + data


def faults(present, fail_index=0, read_fail=0, read_short=0, remove_at=0, target=0,
           delete_status=0, format_end=0):
    return bytes([FAULTS, present, fail_index]) + struct.pack("<HHH", read_fail, read_short,
                                                                remove_at) + \
        bytes([target, delete_status, format_end])


def write_file(medium, sectors, name):
    return bytes([WRITE_FILE, medium, sectors, name])


configure = bytes([CONFIGURE])
status = vendor(9, 0, STATUS_CMD) + bulk_in(512) * 4
commands = {
    "status": configure + status,
    "unconfigured": vendor(9, 0, STATUS_CMD) + bulk_in(512) + write_file(1, 1, 0),
    "write-read-delete": configure + write_file(1, 3, 1) + status + vendor(9, 1, READ_CMD) +
                         bulk_in(2048) + vendor(9, 1, DELETE_CMD) + bulk_in(64),
    "write-card": configure + write_file(2, 2, 0) + write_file(2, 2, 3) + status,
    "no-mmc": configure + write_file(3, 1, 0) + vendor(11, 1, READ_CMD) + bulk_in(512),
    "format-card": configure + vendor(10, 0, FORMAT_CMD) + bulk_in(64) * 6,
    "descriptors": control(0x80, 6, 0x0100, 0, 18, bytes(18)) +
                   control(0x80, 6, 0x0200, 0, 255, bytes(255)) +
                   control(0x80, 6, 0x0300, 0, 4, bytes(4)) + control(0x80, 8, 0, 0, 1, bytes(1)) +
                   control(0x81, 10, 0, 1, 1, bytes(1)) + control(0x82, 0, 0, 0x81, 2, bytes(2)),
    "halts": configure + control(0x02, 3, 0, 0x81, 0) + bulk_in(512) + bytes([RESET_ENDPOINT, IN])
             + control(0x02, 1, 0, 0x02, 0) + bulk_out(bytes(512)) + bulk_in(16, SPARE),
    "stray-bulk": configure + bulk_out(bytes(700)) + bulk_in(512) + vendor(9, 2, WRITE_CMD) +
                  bulk_out(bytes(1024)) + bulk_out(bytes(512)) + bulk_in(512),
    "port-reset-mid-read": configure + write_file(1, 4, 1) + vendor(9, 1, READ_CMD) +
                           bulk_in(512) + bytes([PORT_RESET]) + bulk_in(512) + configure + status,
    "removal-mid-write": configure + faults(0x10, remove_at=700) + write_file(1, 3, 0) + status,
    "card-removal-mid-write": configure + faults(0x10, remove_at=600, target=1) +
                              write_file(2, 3, 0) + status,
    "read-faults": configure + write_file(1, 4, 2) + faults(0x0C, read_fail=1000, read_short=300) +
                   vendor(9, 1, READ_CMD) + bulk_in(2048) * 3,
    "delete-and-format-faults": configure + write_file(1, 1, 0) + faults(0x60, delete_status=7,
                                                                          format_end=0xFF) +
                                vendor(9, 1, DELETE_CMD) + bulk_in(64) + vendor(9, 0, FORMAT_CMD) +
                                bulk_in(64) * 6,
    "failing-commands": configure + faults(0x03, fail_index=15) + status,
}

for name, corpus in (("player_media", media), ("player_commands", commands)):
    folder = here / "corpus" / name
    folder.mkdir(parents=True, exist_ok=True)
    for seed, data in corpus.items():
        (folder / seed).write_bytes(data)
