#!/usr/bin/env python3
"""Writes the sample firmware files of this folder (text, deterministic):
cnt_fw.hex, cnt_fw.rom and xcvr_phy.ihex. Run from anywhere:
    python3 samples/firmware/make_firmware.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def record(address, rtype, data):
    body = [len(data), (address >> 8) & 0xFF, address & 0xFF, rtype] + list(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + "".join("%02X" % b for b in body + [checksum]) + "\n"


def pattern(address, seed):
    return (address * 7 + seed) & 0xFF


def data_records(start, count, width, seed):
    lines = []
    for a in range(start, start + count, width):
        lines.append(record(a & 0xFFFF, 0x00, [pattern(a + i, seed) for i in range(width)]))
    return lines


def write(name, lines):
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.writelines(lines)


# Firmware of the CNT_FW block: 2560 bytes at 0, then 256 bytes behind an
# extended linear address of 0x0001 (at 0x10000); image end 0x10100.
write("cnt_fw.hex",
      [record(0, 0x04, [0x00, 0x00])] + data_records(0, 2560, 16, 3) +
      [record(0, 0x04, [0x00, 0x01])] + data_records(0x10000, 256, 16, 5) +
      [record(0, 0x05, [0x00, 0x00, 0x01, 0x00]), record(0, 0x01, [])])
# The same loader as a ROM file: 1024 words of 12 bits (image of 2048 bytes).
write("cnt_fw.rom", ["%03X\n" % ((i * 37 + 11) & 0xFFF) for i in range(1024)])
# Transceiver PHY firmware: 3072 bytes at 0x100 in 32-byte records (image
# of 3328 bytes: two frames of 2020 and 1308 data bytes).
write("xcvr_phy.ihex", data_records(0x100, 3072, 32, 9) + [record(0, 0x01, [])])
