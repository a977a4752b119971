"""Reading a built Windows program back: its header's data directories, its
sections, its resources, its manifest and its load configuration, from the
file alone (no Windows API), as the loader finds them."""

from __future__ import annotations

import struct
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass
from pathlib import Path

RESOURCE_ENTRY = 2
LOAD_CONFIG_ENTRY = 10
RT_MANIFEST = 24
ASSEMBLY_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASSEMBLY_V3 = "{urn:schemas-microsoft-com:asm.v3}"


@dataclass
class Section:
    name: str
    address: int
    virtual_size: int
    raw_at: int
    raw_size: int


class PeImage:
    def __init__(self, path: Path):
        self.path = path
        self.data = Path(path).read_bytes()
        (pe,) = struct.unpack_from("<I", self.data, 0x3C)
        assert self.data[pe:pe + 4] == b"PE\0\0", f"{path}: no PE signature"
        count, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        optional = pe + 24
        (self.magic,) = struct.unpack_from("<H", self.data, optional)
        self.is_64 = {0x10B: False, 0x20B: True}[self.magic]
        directories = optional + (112 if self.is_64 else 96)
        (number,) = struct.unpack_from("<I", self.data, directories - 4)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i)
                            for i in range(number)]
        (self.dll_characteristics,) = struct.unpack_from("<H", self.data, optional + 70)
        table = optional + optional_size
        self.sections = []
        for i in range(count):
            raw = self.data[table + 40 * i:table + 40 * i + 40]
            name = raw[:8].rstrip(b"\0").decode("latin-1")
            virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", raw, 8)
            self.sections.append(Section(name, address, virtual_size, raw_at, raw_size))

    def offset(self, rva: int, length: int = 1) -> int:
        """The file offset of `length` bytes at the address rva, which one
        section must hold in the file."""
        for s in self.sections:
            if s.address <= rva and rva + length <= s.address + min(s.virtual_size, s.raw_size):
                return s.raw_at + rva - s.address
        raise AssertionError(f"{self.path}: no section holds 0x{rva:x}+{length} in the file")

    def read(self, rva: int, length: int) -> bytes:
        at = self.offset(rva, length)
        return self.data[at:at + length]

    # ---- resources ----------------------------------------------------------

    def resource(self, kind: int, ident: int) -> bytes:
        """The data of the resource kind/ident, in its first language."""
        root, _ = self.directories[RESOURCE_ENTRY]
        assert root, f"{self.path}: no resources"

        def entries(directory: int) -> dict:
            named, numbered = struct.unpack_from("<HH", self.read(root + directory + 12, 4))
            found = {}
            for i in range(named + numbered):
                at = root + directory + 16 + 8 * i
                name, target = struct.unpack_from("<II", self.read(at, 8))
                found[name] = target
            return found

        def subdirectory(target: int) -> int:
            assert target & 0x80000000, "a resource where a directory belongs"
            return target & 0x7FFFFFFF

        kinds = entries(0)
        assert kind in kinds, f"{self.path}: no resource of type {kind}"
        idents = entries(subdirectory(kinds[kind]))
        assert ident in idents, f"{self.path}: no resource {ident} of type {kind}"
        languages = entries(subdirectory(idents[ident]))
        target = next(iter(languages.values()))
        assert not target & 0x80000000
        rva, size = struct.unpack_from("<II", self.read(root + target, 8))
        return self.read(rva, size)

    def manifest(self) -> ElementTree.Element:
        """The manifest by which Windows starts the program (resource 1)."""
        return ElementTree.fromstring(self.resource(RT_MANIFEST, 1))

    def execution_level(self) -> dict[str, str]:
        """The attributes of the manifest's requestedExecutionLevel (empty
        when it names none)."""
        found = self.manifest().findall(
            f"{ASSEMBLY_V3}trustInfo/{ASSEMBLY_V3}security/{ASSEMBLY_V3}requestedPrivileges/"
            f"{ASSEMBLY_V3}requestedExecutionLevel")
        assert len(found) <= 1, found
        return dict(found[0].attrib) if found else {}

    # ---- load configuration -------------------------------------------------

    def load_config(self) -> tuple[int, int, bytes]:
        """The load configuration entry (address, size) and the structure
        that it points to, as long as the structure's own size field says."""
        rva, size = self.directories[LOAD_CONFIG_ENTRY]
        if not rva:
            return 0, size, b""
        (own_size,) = struct.unpack("<I", self.read(rva, 4))
        return rva, size, self.read(rva, own_size)

    # The documented places of the fields read here (IMAGE_LOAD_CONFIG_DIRECTORY32
    # and IMAGE_LOAD_CONFIG_DIRECTORY64 in winnt.h).
    def dependent_load_flags_offset(self) -> int:
        return 78 if self.is_64 else 54

    def safe_handler_fields_offset(self) -> int:
        return 96 if self.is_64 else 64
