"""What the update server's tests share: the scripts laid out in a web
root, their configuration, and raw HTTP requests whose replies are read
byte for byte."""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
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


# ---- Apache with PHP ---------------------------------------------------------

APACHE = "/usr/sbin/apache2"
APACHE_MODULES = Path("/usr/lib/apache2/modules")

APACHE_CONF = """\
# The tests' own Apache: nothing of the system's configuration is read.
ServerRoot "{work}"
PidFile "{work}/apache.pid"
DefaultRuntimeDir "{work}/run"
Mutex file:{work}/run default
ErrorLog "{work}/error.log"
LogLevel notice
Listen {host}
ServerName {host}
ServerSignature Off
ServerTokens Prod
User {user}
Group {group}

LoadModule mpm_prefork_module {modules}/mod_mpm_prefork.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule php_module {php}
StartServers 1
MinSpareServers 1
MaxSpareServers 2
MaxRequestWorkers 4

KeepAlive On
MaxKeepAliveRequests 100
KeepAliveTimeout 15

# One line a request: the request line, the status, and how many requests
# the connection had carried before it (keep-alive).
LogFormat "%r\\t%>s\\t%k" requests
CustomLog "{work}/access.log" requests

DocumentRoot "{root}"
<Directory />
    Require all denied
    AllowOverride None
</Directory>
<Directory "{root}">
    Require all granted
    # As a careless host would have it: the scripts must hide errors
    # themselves.
    php_flag display_errors on
</Directory>
<FilesMatch "\\.php$">
    SetHandler application/x-httpd-php
</FilesMatch>
"""


def php_module() -> Path:
    found = sorted(APACHE_MODULES.glob("libphp*.so"))
    if not found:
        raise RuntimeError("no PHP module for Apache (libapache2-mod-php, scripts/setup.sh)")
    return found[-1]


class Apache:
    """Apache 2.4 with PHP on one loopback address, from a configuration
    and a web root of its own under `work`, in the foreground, stopped by
    its process id."""

    def __init__(self, work: Path, host: str):
        self.work = work
        self.host = host
        self.port = int(host.rpartition(":")[2])
        self.root = work / "site"
        self.process = None
        self.log_mark = 0

    def start(self) -> "Apache":
        shutil.rmtree(self.work, ignore_errors=True)
        (self.work / "run").mkdir(parents=True)
        self.root.mkdir()
        # Its workers run as an ordinary user, which must read the site.
        for folder in [self.work, *self.work.parents]:
            if folder.stat().st_mode & 0o005 != 0o005:
                raise RuntimeError(f"{folder} cannot be read by Apache's workers")
            if folder == folder.parent:
                break
        user = "www-data" if os.getuid() == 0 else str(os.getuid())
        conf = self.work / "apache.conf"
        conf.write_text(APACHE_CONF.format(
            work=self.work, host=self.host, root=self.root, modules=APACHE_MODULES,
            php=php_module(), user=user, group=user))
        # In a process group of its own: Apache stops its workers by
        # signalling its whole group.
        with (self.work / "apache.out").open("wb") as out:
            self.process = subprocess.Popen([APACHE, "-f", str(conf), "-DFOREGROUND"],
                                            stdout=out, stderr=subprocess.STDOUT,
                                            start_new_session=True)
        wait_listening(self.port, self.process, "apache2")
        return self

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            # TERM: the parent stops its workers and ends.
            self.process.terminate()
            self.process.wait(timeout=60)
        self.process = None

    def forget(self) -> None:
        """Later requests() start from here."""
        log = self.work / "access.log"
        self.log_mark = log.stat().st_size if log.exists() else 0

    def log_entries(self) -> list[tuple[str, int, int]]:
        """(target, status, requests before it on its connection) of every
        request since forget()."""
        log = self.work / "access.log"
        if not log.exists():
            return []
        with log.open("rb") as f:
            f.seek(self.log_mark)
            text = f.read().decode("latin-1")
        entries = []
        for line in text.splitlines():
            request, status, earlier = line.split("\t")
            entries.append((request.split(" ")[1], int(status), int(earlier)))
        return entries

    def requests(self) -> list[str]:
        return [target for target, _, _ in self.log_entries()]

    def error_log(self) -> str:
        return (self.work / "error.log").read_text(encoding="latin-1")
