"""The publish command (`./run publish`, tools/publish.py) run as a process:
what it refuses, before it writes anything, and what it writes, read back
by the scripts under PHP's command line and by the signing tool."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

from server_rig import CONFIG_NAME, SOURCE_DIR

NATIVE_BUILD_DIR = Path(os.environ.get("NATIVE_BUILD_DIR") or SOURCE_DIR / "build" / "native")
SIGN_TOOL = NATIVE_BUILD_DIR / "tools" / "update_sign"
SIGNING = SOURCE_DIR / "tests" / "fixtures" / "signing"
TEST_KEY = (SIGNING / "test_key.public").read_text().strip()
URL = "http://updates.example.com/files/setup.exe"
MODULE_URL = "http://updates.example.com/files/vantrel.exe"
PROGRAM = b"MZ" + bytes(range(256)) * 64


def publish(*args, cwd: Path) -> subprocess.CompletedProcess:
    env = dict(os.environ, UPDATE_SIGN=str(SIGN_TOOL))
    return subprocess.run([sys.executable, str(SOURCE_DIR / "tools" / "publish.py"),
                           *map(str, args)], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=120, check=False)


@pytest.fixture
def files(tmp_path) -> Path:
    """A maker's folder: the programs, a keyed and an unkeyed release, odd
    files."""
    (tmp_path / "setup.exe").write_bytes(PROGRAM)
    (tmp_path / "vantrel.exe").write_bytes(b"MZ" + b"module" * 500)
    (tmp_path / "empty.exe").write_bytes(b"")
    (tmp_path / "notes.txt").write_text("not a program\n")
    for name, key in [("keyed", TEST_KEY),
                      ("unkeyed", "none (downloaded programs are started unchecked)")]:
        (tmp_path / name).mkdir()
        (tmp_path / name / "release-facts.txt").write_text(
            "Release of update_client and language_chooser (32-bit), built from abc123\n"
            "update server host: updates.example.com\n"
            f"update signing public key: {key}\n")
    (tmp_path / "no-facts").mkdir()
    (tmp_path / "bad.secret").write_text("0123\n")
    return tmp_path


BASIC = ["--program", "setup.exe", "--version", "2024.05.01", "--date", "01/05/2024",
         "--url", URL]


def with_option(option: str, value: str) -> list[str]:
    """BASIC with one option's value changed."""
    args = list(BASIC)
    args[args.index(option) + 1] = value
    return args


SECRET = str(SIGNING / "test_key.secret")
OTHER_SECRET = str(SIGNING / "other_test_key.secret")
MODULE = ["--module", "vantrel.exe", "--module-version", "1.01", "--module-url", MODULE_URL]

# Each row: the arguments after --site, and words of the one error line.
REFUSED = [
    (with_option("--url", "ftp://updates.example.com/setup.exe"), "an http:// or https:// address"),
    (with_option("--url", "updates.example.com/setup.exe"), "an http:// or https:// address"),
    (with_option("--url", "http:///setup.exe"), "an http:// or https:// address"),
    (with_option("--url", "file:///C:/setup.exe"), "an http:// or https:// address"),
    (with_option("--url", URL + " x"), "without blanks"),
    (with_option("--url", "http://updates.example.com/f\u00fcr.exe"), "printable ASCII"),
    (with_option("--program", "missing.exe"), "--program: no such file"),
    (with_option("--program", "keyed"), "--program: not a file"),
    (with_option("--program", "empty.exe"), "the file is empty"),
    (with_option("--program", "notes.txt"), "not a Windows program"),
    (with_option("--version", ""), "--version is empty"),
    (with_option("--version", "2024#2"), "holds a '#'"),
    (with_option("--version", "2024.05.01 "), "begins or ends with a blank"),
    (with_option("--version", "2024\n05"), "holds a control character"),
    (with_option("--date", "01/05\t2024"), "holds a control character"),
    (with_option("--date", "\u2713 2024"), "Windows-1252 cannot hold"),
    (BASIC + ["--release", "keyed"], "give --sign-key"),
    (BASIC + ["--update-key", TEST_KEY], "give --sign-key"),
    (BASIC + ["--release", "keyed", "--sign-key", OTHER_SECRET],
     f"is not the secret key of the clients' public key {TEST_KEY}"),
    (BASIC + ["--update-key", TEST_KEY.upper(), "--sign-key", OTHER_SECRET],
     "is not the secret key of the clients' public key"),
    (BASIC + ["--release", "no-facts", "--sign-key", SECRET], "no release-facts.txt"),
    (BASIC + ["--update-key", TEST_KEY[:63], "--sign-key", SECRET], "64 hexadecimal digits"),
    (BASIC + ["--sign-key", "missing.secret"], "--sign-key: no such file"),
    (BASIC + ["--sign-key", "bad.secret"], "has the wrong length"),
    (BASIC + ["--module", "vantrel.exe"], "go together"),
    (BASIC + ["--module-version", "1.01", "--module-url", MODULE_URL], "go together"),
    (BASIC + MODULE[:3] + ["1.00"] + MODULE[4:], "is the clients' own"),
    (BASIC + MODULE[:5] + ["ftp://updates.example.com/vantrel.exe"], "--module-url"),
    (BASIC + ["--module", "missing.exe"] + MODULE[2:], "--module: no such file"),
    # The module is signed too, with the same check.
    (BASIC + MODULE + ["--release", "keyed", "--sign-key", OTHER_SECRET], "is not the secret key"),
]


@pytest.mark.parametrize("args,words", REFUSED, ids=[r[1] + " " + " ".join(r[0][-2:])
                                                      for r in REFUSED])
def test_refused_before_anything_is_written(files, args, words):
    done = publish("--site", "site", *args, cwd=files)
    assert done.returncode == 1, done.stdout
    errors = done.stderr.splitlines()
    assert len(errors) == 1 and errors[0].startswith("publish: error: "), done.stderr
    assert words in errors[0], errors[0]
    assert not (files / "site").exists()


def read_config(site: Path) -> dict[str, str]:
    values = {}
    for line in (site / "tessarin" / CONFIG_NAME).read_bytes().decode("cp1252").splitlines():
        if line and not line.startswith(";"):
            key, _, value = line.partition("=")
            values[key.strip()] = value.strip()
    return values


def ask_php(site: Path, script: str, query: str) -> bytes:
    done = subprocess.run(["php", str(site / "tessarin" / script)], capture_output=True,
                          env={"PATH": "/usr/bin:/bin", "QUERY_STRING": query}, timeout=60,
                          check=True)
    return done.stdout


def verifies(public_key: str, program: Path, signature: str) -> bool:
    return subprocess.run([str(SIGN_TOOL), "verify", public_key, str(program), signature],
                          capture_output=True, timeout=60, check=False).returncode == 0


def test_signed_publication_is_read_back_by_the_scripts(files):
    site = files / "site"
    (site / "files").mkdir(parents=True)
    (site / "files" / "keep.txt").write_text("the maker's\n")
    done = publish("--site", site, *with_option("--date", "1er mai (\u00e9t\u00e9)"),
                   *MODULE, "--release", "keyed", "--sign-key", SECRET, cwd=files)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert sorted(p.name for p in (site / "tessarin").iterdir()) == sorted(
        ["update.php", "version_module_update.php", "update_config.php", CONFIG_NAME])
    assert (site / "files" / "keep.txt").read_text() == "the maker's\n"
    config = read_config(site)
    assert verifies(TEST_KEY, files / "setup.exe", config["update_signature"])
    assert verifies(TEST_KEY, files / "vantrel.exe", config["module_signature"])
    assert not verifies(TEST_KEY, files / "vantrel.exe", config["update_signature"])
    update = ask_php(site, "update.php", "version=2024.04.01&os=windows")
    assert update == (b"update=y\r\nurl=" + URL.encode() + b"\r\nversion=2024.05.01\r\n"
                      b"date=1er mai (\xe9t\xe9)\r\nsignature="
                      + config["update_signature"].encode() + b"\r\n")
    assert ask_php(site, "update.php", "version=2024.05.01&os=windows").startswith(b"update=n\r\n")
    assert ask_php(site, "version_module_update.php", "os=windows") == (
        b"version=1.01\r\nurl=" + MODULE_URL.encode() + b"\r\nsignature="
        + config["module_signature"].encode() + b"\r\n")


def test_unsigned_publication_replaces_the_earlier_one(files):
    site = files / "site"
    done = publish("--site", site, *BASIC, "--release", "keyed", "--sign-key", SECRET, cwd=files)
    assert done.returncode == 0, done.stderr
    # The next one, for clients without a key: no signature is left over,
    # and no module is offered.
    done = publish("--site", site, *with_option("--version", "2024.06.01"), "--release",
                   "unkeyed", cwd=files)
    assert done.returncode == 0, done.stderr
    assert read_config(site) == {"module_version": "1.00", "module_url": "",
                                 "latest_version": "2024.06.01", "latest_date": "01/05/2024",
                                 "update_url": URL}
    assert ask_php(site, "version_module_update.php", "os=windows") == b"version=1.00\r\nurl=\r\n"
    assert [p.name for p in (site / "tessarin").iterdir() if p.name.startswith(".")] == []


def test_signing_for_an_unkeyed_release_is_said(files):
    done = publish("--site", "site", *BASIC, "--release", "unkeyed", "--sign-key", SECRET,
                   cwd=files)
    assert done.returncode == 0, done.stderr
    assert "the release carries no update key" in done.stdout
    assert verifies(TEST_KEY, files / "setup.exe", read_config(files / "site")["update_signature"])
