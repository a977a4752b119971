"""The rows of a case table in tests/cases/, which the Wine modules and the
native tests both read (tests/native/case_table.h reads the same format),
so that a row added there reaches both.

Format: lines starting with '#' and blank lines are skipped; the first
other line names the columns; each further line is a row. Fields are
separated by blanks; a field is a bare word or a text in double quotes,
where \\" \\\\ \\t \\r \\n and \\xHH (a byte) are escaped. Texts are read
byte for byte (Latin-1). A table with a column "on" says where each row
holds: both, posix or windows (the programs under Wine: windows).
"""

from __future__ import annotations

import os
import re
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("SOURCE_DIR") or Path(__file__).resolve().parent.parent.parent)

_FIELD = re.compile(r'\s*(?:"((?:[^"\\]|\\.)*)"|([^\s"]+))')
_ESCAPES = {"t": "\t", "r": "\r", "n": "\n"}


def _unescape(text: str) -> str:
    def one(match: re.Match) -> str:
        code = match.group(1)
        if code[0] == "x":
            return chr(int(code[1:], 16))
        return _ESCAPES.get(code, code)
    return re.sub(r"\\(x[0-9A-Fa-f]{2}|.)", one, text)


def _fields(line: str, where: str) -> list[str]:
    fields, at = [], 0
    line = line.rstrip()
    while at < len(line):
        match = _FIELD.match(line, at)
        if not match:
            raise ValueError(f"{where}: cannot read {line[at:]!r}")
        quoted, bare = match.groups()
        fields.append(_unescape(quoted) if quoted is not None else bare)
        at = match.end()
    return fields


def read(name: str, platform: str = "windows") -> list[dict[str, str]]:
    """The rows of tests/cases/<name>.txt that hold on platform, each a dict
    by column name."""
    path = SOURCE_DIR / "tests" / "cases" / f"{name}.txt"
    columns: list[str] = []
    rows = []
    for number, line in enumerate(path.read_bytes().decode("latin-1").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = _fields(line, f"{path}:{number}")
        if not columns:
            columns = fields
            continue
        if len(fields) != len(columns):
            raise ValueError(f"{path}:{number}: not one field a column")
        row = dict(zip(columns, fields))
        if row.get("on", "both") in ("both", platform):
            rows.append(row)
    if not rows:
        raise ValueError(f"{path}: no rows")
    return rows


def params(name: str, label: str = "label") -> list:
    """The rows as pytest parameters, each named by its label column."""
    return [pytest.param(row, id=row[label]) for row in read(name)]
