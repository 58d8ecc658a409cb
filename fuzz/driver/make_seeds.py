#!/usr/bin/env python3
"""Writes the seed corpus of driver_control (inputs named regression-* are findings and are kept
as they are). Run from anywhere: python3 fuzz/driver/make_seeds.py"""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent

BLOCK, BLOCK_TOO, RAW, MAP, UNMAP = range(5)
DEVICE, PIPE0, PIPE1, PIPE2 = range(4)
GET_CONFIG, RESET_DEVICE, RESET_PIPE, VENDOR, ABORT, CANCEL, UNKNOWN = range(7)
NO_ADDRESS = bytes([0])


def variable(size, initial=b""):
    """A mapped variable of size bytes (1 to 1024)."""
    return bytes([MAP, (size - 1) // 4, (size - 1) % 4]) + initial.ljust(min(size, 4), b"\0")[:4]


def at(index, offset=0):
    """The address of live variable index, offset bytes on (at most 127)."""
    return bytes([1, index, 0x80 | offset if offset else 0])


def made_up(address):
    return bytes([0x83]) + struct.pack("<I", address)


FREED = bytes([3])


def block(handle, code, request, value, index, data, length, to_caller=0, sizes=0):
    return bytes([BLOCK, handle, code, request]) + struct.pack("<HH", value, index) + data + \
        length + bytes([to_caller, sizes])


def raw(handle, code, data=b"", output=0):
    return bytes([RAW, handle, code, len(data)]) + data + bytes([output])


length0 = variable(2, b"\0\0")
status_command = block(PIPE0, VENDOR, 9, 0, 15, at(1), at(0))
seeds = {
    "status-command": length0 + variable(4) + status_command,
    "write-then-format": length0 + variable(4) + block(PIPE0, VENDOR, 9, 3, 0, at(1), at(0)) +
                         block(PIPE0, VENDOR, 9, 0, 2, at(1), at(0)),
    "data-stage-out": variable(2, b"\x08\0") + variable(8, b"abcd") +
                      block(DEVICE, VENDOR, 9, 0, 15, at(1), at(0)),
    "data-stage-in": variable(2, b"\x08\0") + variable(8) +
                     block(DEVICE, VENDOR, 9, 0, 15, at(1), at(0), to_caller=1),
    "length-past-data": variable(2, b"\x40\0") + variable(8) +
                        block(DEVICE, VENDOR, 9, 0, 15, at(1), at(0)),
    "addresses-past-variables": length0 + variable(4) +
                                block(PIPE0, VENDOR, 9, 0, 15, at(1, 3), at(0, 1)),
    "zero-addresses": block(PIPE0, VENDOR, 9, 0, 15, NO_ADDRESS, NO_ADDRESS),
    "made-up-addresses": block(PIPE0, VENDOR, 9, 0, 15, made_up(0x10000), made_up(0x7FFEFFFF)) +
                         block(PIPE0, VENDOR, 9, 0, 15, made_up(0xFFFFFFFF), made_up(0xFFFFFFFE)),
    "freed-variables": length0 + variable(4) + bytes([UNMAP, UNMAP]) +
                       block(PIPE0, VENDOR, 9, 0, 15, FREED, FREED),
    "short-and-long-blocks": length0 + variable(4) +
                             block(DEVICE, VENDOR, 9, 0, 15, at(1), at(0), sizes=12) +
                             block(DEVICE, VENDOR, 9, 0, 15, at(1), at(0), sizes=13) +
                             block(DEVICE, VENDOR, 9, 0, 15, at(1), at(0), sizes=15),
    "config-descriptor": raw(DEVICE, GET_CONFIG, output=64) + raw(DEVICE, GET_CONFIG, output=8) +
                         raw(PIPE1, GET_CONFIG, b"x" * 20, 95),
    "resets-and-aborts": raw(DEVICE, RESET_PIPE) + raw(PIPE0, RESET_PIPE) + raw(PIPE2, RESET_PIPE) +
                         raw(DEVICE, RESET_DEVICE) + raw(PIPE1, ABORT) + raw(PIPE0, CANCEL) +
                         raw(DEVICE, UNKNOWN),
    "any-code": bytes([RAW, DEVICE, 0xF0]) + struct.pack("<I", 0x22000C) + bytes([20]) +
                bytes(20) + bytes([4]) + bytes([RAW, DEVICE, 0xFF]) + struct.pack("<I", 0x90000) +
                bytes([0, 0]),
}

folder = here / "corpus" / "driver_control"
folder.mkdir(parents=True, exist_ok=True)
for name, data in seeds.items():
    (folder / name).write_bytes(data)
