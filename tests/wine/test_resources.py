"""What Windows reads from the programs' files before they run, read back
from the built files: the version resource (by the toolchain's resource
decompiler), what Windows shows in the file's properties; the manifest's
execution level and common controls; the load configuration's dependent
load flags, which make the loader take every DLL from the system folder.
The execution level that a release sets is checked on a release's programs
(tests/release/test_release.py)."""

import re
import struct
import subprocess

import pytest

import winerig
from pe_image import PeImage

WINDRES = {"win32": "i686-w64-mingw32-windres", "win64": "x86_64-w64-mingw32-windres"}
DESCRIPTIONS = {"update_client": "Tessarin update client",
                "language_chooser": "Tessarin language chooser"}


def version_resource(build: str, name: str) -> tuple[str, dict[str, str]]:
    """The VERSIONINFO block as text, and its string values."""
    text = subprocess.run([WINDRES[build], "-i", str(winerig.program(name, build)), "-O", "rc"],
                          check=True, capture_output=True, text=True, encoding="latin-1").stdout
    start = text.find("VERSIONINFO")
    assert start >= 0, f"{name} ({build}) has no version resource"
    block = text[start:text.find("\nEND", start)]
    return block, dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', block))


def configured_company(build: str) -> str:
    cache = (winerig.build_dir(build) / "CMakeCache.txt").read_text(encoding="latin-1")
    return re.search(r"^VERSION_COMPANY:STRING=(.*)$", cache, re.M).group(1)


@pytest.mark.parametrize("build", ["win32", "win64"])
@pytest.mark.parametrize("name", sorted(DESCRIPTIONS))
def test_version_resource(build, name):
    block, values = version_resource(build, name)
    # The update client's module version, which the server's replies are
    # compared with, is the version in its properties too.
    assert re.search(r"FILEVERSION 1, 0, 0, 0\b", block), block
    assert re.search(r"PRODUCTVERSION 1, 0, 0, 0\b", block), block
    assert values == {
        "CompanyName": configured_company(build),
        "FileDescription": DESCRIPTIONS[name],
        "FileVersion": "1.00",
        "InternalName": name,
        "OriginalFilename": name + ".exe",
        "ProductName": "Tessarin",
        "ProductVersion": "1.00",
    }
    assert re.search(r"VALUE \"Translation\", 0x40c, 1252", block), block


# The programs as shipped (the client with and without a key) and as the
# 64-bit build makes them for its tests.
SHIPPED = {"update_client": "updater/update_client.exe",
           "update_client with a key": "test_key/update_client.exe",
           "language_chooser": "chooser/language_chooser.exe"}
# The level that each program asks for unless a release names another.
DEFAULT_LEVELS = {"update_client": "requireAdministrator",
                  "update_client with a key": "requireAdministrator",
                  "language_chooser": "highestAvailable"}
PROCESSOR = {"win32": "x86", "win64": "amd64"}
LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
OBJDUMP = {"win32": "i686-w64-mingw32-objdump", "win64": "x86_64-w64-mingw32-objdump"}


def built(build: str, name: str) -> PeImage:
    path = winerig.build_dir(build) / SHIPPED[name]
    assert path.is_file(), f"{path} not built"
    return PeImage(path)


@pytest.mark.parametrize("build", ["win32", "win64"])
@pytest.mark.parametrize("name", sorted(SHIPPED))
def test_manifest_names_the_execution_level_and_the_common_controls(build, name):
    image = built(build, name)
    assert image.execution_level() == {"level": DEFAULT_LEVELS[name], "uiAccess": "false"}
    v1 = "{urn:schemas-microsoft-com:asm.v1}"
    identities = [e.attrib for e in image.manifest().iter(f"{v1}assemblyIdentity")]
    assert [(i["name"], i["version"], i["processorArchitecture"]) for i in identities] == \
        [("Microsoft.Windows.Common-Controls", "6.0.0.0", PROCESSOR[build])], identities


@pytest.mark.parametrize("build", ["win32", "win64"])
@pytest.mark.parametrize("name", sorted(SHIPPED))
def test_load_configuration_takes_dlls_from_the_system_folder(build, name):
    image = built(build, name)
    rva, size, config = image.load_config()
    # The header's entry, as the toolchain's own reader shows it too.
    dump = subprocess.run([OBJDUMP[build], "-p", str(image.path)], check=True,
                          capture_output=True, text=True).stdout
    assert re.search(rf"^Entry a 0*{rva:x} 0*{size:x} Load Configuration Directory$", dump,
                     re.M), dump
    assert rva != 0, "the header has no load configuration entry: Windows reads none"
    # Windows takes the structure only when the entry's size is the
    # structure's own (or 64 for 32-bit programs, which ours is).
    assert size == len(config)
    flags_at = image.dependent_load_flags_offset()
    assert len(config) >= flags_at + 2
    (flags,) = struct.unpack_from("<H", config, flags_at)
    assert flags == LOAD_LIBRARY_SEARCH_SYSTEM32
    if build == "win32":
        # 64 bytes, which every Windows from XP on takes for a 32-bit
        # program, ending before the safe exception handler fields: no
        # handler table is declared, so Windows checks no handler against
        # one (GCC makes no table that could be declared).
        assert len(config) == 64 == image.safe_handler_fields_offset()
