"""What the update server's tests share: the scripts laid out in a web
root, their configuration, and raw HTTP requests whose replies are read
byte for byte."""

from __future__ import annotations

import os
import shutil
import socket
import time
from dataclasses import dataclass, field
from pathlib import Path

SOURCE_DIR = Path(os.environ.get("SOURCE_DIR") or Path(__file__).resolve().parents[2])
SCRIPTS = SOURCE_DIR / "server" / "tessarin"
MODULE = "/tessarin/version_module_update.php"
UPDATE = "/tessarin/update.php"
CONFIG_NAME = "update-config.ini"


def lay_out_site(root: Path) -> Path:
    """A web root with the scripts in tessarin/; returns that folder."""
    folder = root / "tessarin"
    folder.mkdir(parents=True, exist_ok=True)
    for script in SCRIPTS.glob("*.php"):
        shutil.copyfile(script, folder / script.name)
    return folder


def config_text(**values: str | bytes) -> bytes:
    """A configuration of key = value lines (CR LF), in the order given."""
    out = b""
    for key, value in values.items():
        out += key.encode() + b" = " + (value if isinstance(value, bytes) else value.encode()) + b"\r\n"
    return out


def write_config(folder: Path, data: bytes | None) -> None:
    """Writes the configuration whole (None: no configuration file)."""
    target = folder / CONFIG_NAME
    if data is None:
        target.unlink(missing_ok=True)
        return
    partial = folder / (CONFIG_NAME + ".partial")
    partial.write_bytes(data)
    partial.replace(target)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port: int, alive, what: str, timeout: float = 60) -> None:
    """Until something accepts connections on the port (or `alive`, a
    process, has ended)."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                return
        except OSError:
            if alive.poll() is not None:
                raise RuntimeError(f"{what} ended with {alive.returncode} before listening")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{what} does not listen on port {port}")
            time.sleep(0.1)


@dataclass
class Reply:
    status: int
    headers: dict[str, str] = field(default_factory=dict)
    body: bytes = b""


def read_reply(conn: socket.socket, buffered: bytes = b"") -> tuple[Reply, bytes]:
    """One HTTP reply with a Content-Length (or up to the close), and what
    came after it on the connection."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError(f"connection closed inside the reply's head: {data!r}")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    if "content-length" in headers:
        length = int(headers["content-length"])
        while len(rest) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            rest += chunk
        return Reply(status, headers, rest[:length]), rest[length:]
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return Reply(status, headers, rest), b""
        rest += chunk


def get(port: int, target: bytes | str, keep_alive: bool = False) -> Reply:
    """A GET of the raw target (its bytes as given) on a new connection."""
    if isinstance(target, str):
        target = target.encode("latin-1")
    connection = b"keep-alive" if keep_alive else b"close"
    with socket.create_connection(("127.0.0.1", port), timeout=60) as conn:
        conn.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: 127.0.0.1:" + str(port).encode()
                     + b"\r\nConnection: " + connection + b"\r\n\r\n")
        reply, _ = read_reply(conn)
        return reply
