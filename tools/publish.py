#!/usr/bin/env python3
"""Publishes an update: writes the update server's folder (server/tessarin,
the two scripts and their configuration) for the maker to upload.

    publish.py --site DIR --program FILE --version TEXT --date TEXT --url URL
               [--sign-key SECRET-FILE] [--release DIR | --update-key HEX]
               [--module FILE --module-version TEXT --module-url URL]
               [--sign-tool PATH]

The program (and the module, when one is offered) is signed with the
maker's secret key through the signing tool (update_sign) and each
signature checked against the release's public key (read from the
release's release-facts.txt, or given with --update-key). Whatever would
make the clients fail is refused before anything is written: an address
that is not http:// or https://, a missing, empty or non-Windows program, a
release with a key and no secret key, a secret key that is not the
release's, a version the clients could never report as installed.

DIR/tessarin/ receives update.php, version_module_update.php,
update_config.php and update-config.ini; other files in DIR stay. The
configuration is written whole (a new file renamed over the old one).
Errors are one line on stderr ("publish: error: ...") and exit code 1.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
SCRIPTS_DIR = SOURCE_DIR / "server" / "tessarin"
SCRIPTS = ["update.php", "version_module_update.php", "update_config.php"]
CONFIG_NAME = "update-config.ini"
FACTS = "release-facts.txt"


class Refused(Exception):
    pass


def client_module_version() -> str:
    """The module version compiled into the update client."""
    header = (SOURCE_DIR / "common" / "res" / "program_version.h").read_text()
    return re.search(r'#define PROGRAM_VERSION_TEXT "([^"]*)"', header).group(1)


def check_url(option: str, url: str) -> str:
    if not re.fullmatch(r"[\x21-\x7e]+", url):
        raise Refused(f"{option}: an address of printable ASCII characters without blanks: {url!r}")
    if not re.match(r"https?://[^/?#]+", url, re.IGNORECASE):
        raise Refused(f"{option}: an http:// or https:// address with a host, not {url!r}")
    return url


def check_text(option: str, text: str, version: bool) -> bytes:
    """The text as the clients get it: Windows-1252 bytes on one line."""
    try:
        data = text.encode("cp1252")
    except UnicodeEncodeError:
        raise Refused(f"{option}: {text!r} has characters that Windows-1252 cannot hold") from None
    if not data:
        raise Refused(f"{option} is empty")
    if re.search(rb"[\x00-\x1f\x7f]", data):
        raise Refused(f"{option}: {text!r} holds a control character")
    if data != data.strip(b" \t"):
        raise Refused(f"{option}: {text!r} begins or ends with a blank")
    # The client cuts its address at a "#", so it would never report such
    # a version as installed, and would update for ever.
    if version and b"#" in data:
        raise Refused(f"{option}: {text!r} holds a '#', which the clients cannot send")
    return data


def check_program(option: str, path: Path) -> Path:
    if not path.exists():
        raise Refused(f"{option}: no such file: '{path}'")
    if not path.is_file():
        raise Refused(f"{option}: not a file: '{path}'")
    try:
        with path.open("rb") as f:
            head = f.read(2)
    except OSError as error:
        raise Refused(f"{option}: cannot be read: '{path}' ({error.strerror})") from None
    if not head:
        raise Refused(f"{option}: the file is empty: '{path}'")
    # The client saves it as vantrel.exe and starts it.
    if head != b"MZ":
        raise Refused(f"{option}: not a Windows program (no MZ header): '{path}'")
    return path


def release_key(folder: Path) -> str:
    """The update signing public key of a release, or "" for none."""
    facts = folder / FACTS
    try:
        text = facts.read_text(encoding="utf-8", errors="replace")
    except OSError:
        raise Refused(f"--release: no {FACTS} in '{folder}' (the folder ./run release made)") from None
    match = re.search(r"^update signing public key: (\S+)", text, re.M)
    if not match:
        raise Refused(f"--release: {facts} names no update signing public key")
    key = match.group(1)
    if key == "none":
        return ""
    if not re.fullmatch(r"[0-9a-fA-F]{64}", key):
        raise Refused(f"--release: {facts} holds a malformed public key {key!r}")
    return key.lower()


class Signer:
    def __init__(self, tool: str, secret: Path):
        self.tool = tool
        self.secret = secret
        if shutil.which(tool) is None:
            raise Refused(f"the signing tool '{tool}' is not there (cmake --build build/native "
                          f"--target update_sign, or --sign-tool)")
        if not secret.is_file():
            raise Refused(f"--sign-key: no such file: '{secret}'")

    def _run(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run([self.tool, *args], capture_output=True, text=True, check=False)

    def sign(self, program: Path) -> str:
        done = self._run("sign", str(self.secret), str(program))
        if done.returncode != 0:
            message = (done.stderr.strip().splitlines() or ["failed"])[0]
            raise Refused(f"--sign-key: {message.removeprefix('update_sign: ')}")
        return done.stdout.strip()

    def public_key(self) -> str:
        # The secret file holds the seed and then the public key.
        return self.secret.read_text().strip()[64:].lower()

    def verifies(self, public_key: str, program: Path, signature: str) -> bool:
        return self._run("verify", public_key, str(program), signature).returncode == 0


def parse_args(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="./run publish",
        description="Writes the update server's folder that offers a new program.")
    parser.add_argument("--site", required=True, type=Path,
                        help="the folder to upload to the web root; its tessarin/ is written")
    parser.add_argument("--program", required=True, type=Path, help="the offered program")
    parser.add_argument("--version", required=True, help="the latest definitions version")
    parser.add_argument("--date", required=True, help="its date, shown to the user as given")
    parser.add_argument("--url", required=True, help="where the program is downloaded from")
    parser.add_argument("--sign-key", type=Path, help="the maker's update signing secret key")
    keys = parser.add_mutually_exclusive_group()
    keys.add_argument("--release", type=Path,
                      help="the release folder: its clients' public key is checked")
    keys.add_argument("--update-key", help="the clients' public key, 64 hexadecimal digits")
    parser.add_argument("--module", type=Path, help="a new update client module to offer")
    parser.add_argument("--module-version", help="the module's version")
    parser.add_argument("--module-url", help="where the module is downloaded from")
    parser.add_argument("--sign-tool", default=os.environ.get("UPDATE_SIGN") or "update_sign",
                        help="the signing tool (default: update_sign on PATH)")
    return parser.parse_args(argv)


def config_lines(args: argparse.Namespace, module: dict, update: dict) -> bytes:
    def line(key: str, value: bytes | str) -> bytes:
        data = value if isinstance(value, bytes) else value.encode()
        return key.encode() + (b" = " + data if data else b" =") + b"\r\n"
    out = b"; Written by ./run publish; the scripts beside it read it on every request.\r\n"
    out += line("module_version", module["version"])
    out += line("module_url", module["url"])
    if module.get("signature"):
        out += line("module_signature", module["signature"])
    out += line("latest_version", update["version"])
    out += line("latest_date", update["date"])
    out += line("update_url", update["url"])
    if update.get("signature"):
        out += line("update_signature", update["signature"])
    return out


def publish(args: argparse.Namespace) -> list[str]:
    """Checks everything, then writes the site; returns the lines to print."""
    update = {"program": check_program("--program", args.program),
              "version": check_text("--version", args.version, version=True),
              "date": check_text("--date", args.date, version=False),
              "url": check_url("--url", args.url)}
    own = client_module_version()
    module = {"version": own.encode(), "url": ""}
    module_options = [args.module, args.module_version, args.module_url]
    if any(o is not None for o in module_options):
        if not all(o is not None for o in module_options):
            raise Refused("--module, --module-version and --module-url go together")
        module = {"program": check_program("--module", args.module),
                  "version": check_text("--module-version", args.module_version, version=False),
                  "url": check_url("--module-url", args.module_url)}
        if module["version"] == own.encode():
            raise Refused(f"--module-version {own} is the clients' own: none would fetch it")

    key = ""
    if args.update_key is not None:
        if not re.fullmatch(r"[0-9a-fA-F]{64}", args.update_key):
            raise Refused("--update-key: the clients' public key, 64 hexadecimal digits")
        key = args.update_key.lower()
    elif args.release is not None:
        key = release_key(args.release)
    keyed = args.update_key is not None or args.release is not None
    if key and args.sign_key is None:
        raise Refused(f"the clients start only programs signed for the key {key}: "
                      f"give --sign-key, the matching secret key")
    notes = []
    if args.sign_key is not None:
        signer = Signer(args.sign_tool, args.sign_key)
        for offer in ([update, module] if "program" in module else [update]):
            offer["signature"] = signer.sign(offer["program"])
            against = key or signer.public_key()
            if not signer.verifies(against, offer["program"], offer["signature"]):
                if key:
                    raise Refused(f"--sign-key '{args.sign_key}' is not the secret key of the "
                                  f"clients' public key {key}")
                raise Refused(f"--sign-key '{args.sign_key}': its signature does not check")
        if keyed and not key:
            notes.append("note: the release carries no update key: its clients start the "
                         "program unchecked, the signature is for keyed clients")

    folder = args.site / "tessarin"
    folder.mkdir(parents=True, exist_ok=True)
    for name in SCRIPTS:
        shutil.copyfile(SCRIPTS_DIR / name, folder / name)
    partial = tempfile.NamedTemporaryFile(dir=folder, prefix=f".{CONFIG_NAME}.", delete=False)
    try:
        with partial:
            partial.write(config_lines(args, module, update))
        os.chmod(partial.name, 0o644)
        os.replace(partial.name, folder / CONFIG_NAME)
    except BaseException:
        os.unlink(partial.name)
        raise
    lines = [f"update server folder: {folder}",
             f"  latest version {args.version} of {args.date}: {args.url}"
             + (" (signed)" if update.get("signature") else "")]
    if "program" in module:
        lines.append(f"  module {args.module_version}: {args.module_url}"
                     + (" (signed)" if module.get("signature") else ""))
    lines.append(f"upload {args.site}/ to the web root of the update server, and the program "
                 f"to {args.url}")
    return notes + lines


def main(argv: list[str]) -> int:
    args = parse_args(argv)
    try:
        for line in publish(args):
            print(line)
    except Refused as refusal:
        print(f"publish: error: {refusal}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
