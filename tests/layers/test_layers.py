"""The layers hold by the build: a portable file (the shared core, the two
programs) cannot include a header of a platform backend, by any name,
while its own headers and the one platform header that the core takes
(thread_sync_platform.h) are found.

Each check preprocesses one #include line with the flags that the build
compiles the portable file with (compile_commands.json), from the file's
own folder, where the compiler looks first for a quoted name."""

from __future__ import annotations

import json
import os
import shlex
import subprocess
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ["SOURCE_DIR"])
BUILD_DIRS = [Path(d) for d in os.environ["LAYER_BUILD_DIRS"].split(":") if d]
COMMON = SOURCE_DIR / "common"

# A file of each portable layer, and headers that it must find.
PORTABLE = {
    "common/core/download.cpp": ["download.h", "thread_sync.h", "thread_sync_platform.h"],
    "updater/update_client.cpp": ["client_state.h", "download.h", "build_options.h",
                                  "thread_sync_platform.h"],
    "chooser/language_chooser.cpp": ["language_chooser.h", "toolkit.h"],
}


def platform_headers() -> list[str]:
    """Every name by which a platform header could be reached: its own,
    by its backend's folder, and from the source root."""
    names = []
    for backend in ("win32", "posix"):
        for header in sorted((COMMON / backend).rglob("*.h")):
            relative = header.relative_to(COMMON / backend)
            if relative.parts[0] == "sync":
                continue
            names += [header.name, f"{backend}/{relative}", f"common/{backend}/{relative}"]
    return names


def compile_flags(build_dir: Path, source: str) -> list[str]:
    """The compiler and the preprocessor's flags of source in build_dir."""
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    path = str(SOURCE_DIR / source)
    entry = next(e for e in entries if e["file"] == path)
    words = shlex.split(entry["command"])
    flags = [words[0] if Path(words[0]).name != "ccache" else words[1]]
    i = 1
    while i < len(words):
        word = words[i]
        if word in ("-I", "-isystem", "-iquote", "-D", "-include"):
            flags += words[i:i + 2]
            i += 2
            continue
        if word.startswith(("-I", "-isystem", "-iquote", "-D", "-std=", "--target")):
            flags.append(word)
        i += 1
    return flags


def found(flags: list[str], folder: Path, name: str) -> bool:
    """Whether #include "name" from a file in folder finds the header (a
    header that is found may still fail on what it includes: natively, a
    Windows header's <windows.h>)."""
    done = subprocess.run([*flags, "-E", "-x", "c++", "-o", os.devnull, "-"],
                          input=f'#include "{name}"\n', cwd=folder, capture_output=True,
                          text=True, timeout=60)
    return not (done.returncode != 0 and f"{name}: No such file or directory" in done.stderr)


CASES = [(build, source) for build in BUILD_DIRS for source in PORTABLE
         if (build / "compile_commands.json").exists()]


@pytest.mark.parametrize("build,source", CASES, ids=[f"{b.name}:{s}" for b, s in CASES])
def test_portable_file_reaches_no_platform_header(build, source):
    flags = compile_flags(build, source)
    folder = (SOURCE_DIR / source).parent
    for name in PORTABLE[source]:
        assert found(flags, folder, name), f"{source} in {build.name} does not find {name}"
    reached = [name for name in platform_headers() if found(flags, folder, name)]
    assert reached == [], f"{source} in {build.name} can include platform headers: {reached}"


def defined_symbols(program: Path) -> set[str]:
    listed = subprocess.run(["nm", "-C", "--defined-only", str(program)], capture_output=True,
                            text=True, check=True, timeout=60).stdout
    return {line.split(" ", 2)[2] for line in listed.splitlines() if line.count(" ") >= 2}


# The client's test seams are swapped at link time: the program links the
# seams that do nothing, a flow test those that a test sets.
SEAM_LINKS = [
    ("updater/update_client", "client_seam_at_end()", "set_client_test_seams"),
    ("tests/updater_flow_test", "set_client_test_seams", None),
]


@pytest.mark.parametrize("program,wanted,unwanted", SEAM_LINKS, ids=[p for p, _, _ in SEAM_LINKS])
def test_test_seams_are_linked_into_test_programs_only(program, wanted, unwanted):
    symbols = defined_symbols(BUILD_DIRS[0] / program)
    assert any(s.startswith(wanted) for s in symbols), f"{program}: no {wanted}"
    if unwanted:
        assert not [s for s in symbols if unwanted in s], f"{program} links {unwanted}"
