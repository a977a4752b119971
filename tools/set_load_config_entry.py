#!/usr/bin/env python3
"""Writes the load configuration entry of a linked Windows program's header.

    set_load_config_entry.py PROGRAM.exe LINKER_MAP

The program defines its load configuration under the name that Windows
documents (common/win32/load_config_win.cpp), and the linker lays it out,
but binutils 2.40 leaves the header's data directory entry for it (entry
10) empty, so that Windows would never read it. This step finds the
structure's address in the linker's map, checks that the file holds a
load configuration there (its first field, the size, is the one the entry
takes), and writes that address and size into the entry. Run after every
link; a program whose entry already holds them is left as it is.
"""

from __future__ import annotations

import re
import struct
import sys
from pathlib import Path

LOAD_CONFIG_ENTRY = 10
# PE32 (32-bit) and PE32+ (64-bit) optional headers: where the image base
# and the data directories are, and the image base's format.
OPTIONAL_HEADERS = {0x10B: (28, "<I", 96), 0x20B: (24, "<Q", 112)}
# i386 symbols carry C's leading underscore.
SYMBOL = re.compile(rb"^\s+0x([0-9a-fA-F]+)\s+_?_load_config_used\s*$", re.MULTILINE)


def fail(message: str) -> None:
    sys.exit(f"set_load_config_entry: {message}")


def pe_checksum(data: bytes, checksum_at: int) -> int:
    """The header checksum of a PE file: its 16-bit words (the checksum
    field's own as zero) added with the carries folded back in, plus the
    file's length."""
    padded = bytes(data[:checksum_at]) + b"\0\0\0\0" + bytes(data[checksum_at + 4:])
    if len(padded) % 2:
        padded += b"\0"
    total = sum(struct.unpack(f"<{len(padded) // 2}H", padded))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def main(program: Path, linker_map: Path) -> None:
    data = bytearray(program.read_bytes())
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        fail(f"{program} is not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", data, optional)
    if magic not in OPTIONAL_HEADERS:
        fail(f"{program}: unknown optional header 0x{magic:x}")
    base_at, base_format, directories_at = OPTIONAL_HEADERS[magic]
    (image_base,) = struct.unpack_from(base_format, data, optional + base_at)
    (directory_count,) = struct.unpack_from("<I", data, optional + directories_at - 4)
    if directory_count <= LOAD_CONFIG_ENTRY:
        fail(f"{program} has {directory_count} data directories")
    entry = optional + directories_at + 8 * LOAD_CONFIG_ENTRY

    found = SYMBOL.findall(linker_map.read_bytes())
    if len(found) != 1:
        fail(f"{linker_map} names _load_config_used {len(found)} times, not once")
    rva = int(found[0], 16) - image_base

    # The section holding that address, and so its place in the file.
    table = optional + optional_size
    for i in range(sections):
        virtual_size, address, raw_size, raw_at = struct.unpack_from(
            "<IIII", data, table + 40 * i + 8)
        if address <= rva < address + min(virtual_size, raw_size):
            offset = raw_at + rva - address
            end = raw_at + min(virtual_size, raw_size)
            break
    else:
        fail(f"{program}: no section holds the load configuration at 0x{rva:x}")
    (size,) = struct.unpack_from("<I", data, offset)
    if not 8 <= size <= end - offset:
        fail(f"{program}: no load configuration at 0x{rva:x} (its size field reads {size})")

    current = struct.unpack_from("<II", data, entry)
    if current == (rva, size):
        return
    if current != (0, 0):
        fail(f"{program}: the load configuration entry already holds {current}")
    struct.pack_into("<II", data, entry, rva, size)
    # The linker writes the header's checksum, which covers the entry.
    checksum_at = optional + 64
    if struct.unpack_from("<I", data, checksum_at)[0] != 0:
        struct.pack_into("<I", data, checksum_at, pe_checksum(data, checksum_at))
    # Through a new file and a rename: an interrupted step leaves the
    # linked program, never half of one.
    written = program.with_name(program.name + ".load-config")
    written.write_bytes(data)
    written.chmod(program.stat().st_mode)
    written.replace(program)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(Path(sys.argv[1]), Path(sys.argv[2]))
