"""The reference update server (server/tessarin) on Apache 2.4 with PHP,
started here with a configuration of its own on the update client's
compiled-in address, keep-alive on, serving the scripts and the offered
program; its configuration written by the publish command
(tools/publish.py), as a maker would. The real update client under Wine
asks it: a whole update in auto mode, the latest version, a signed release
accepted by a client with the key and a tampered program refused, a broken
configuration.

The client is the shipped 32-bit build where the kernel runs 32-bit
programs; where they can only be emulated (QEMU's user mode, under which a
thread start ends the process), the 64-bit build of the same sources runs
the same cases, and test_the_shipped_32bit_client_ran says so as a skip.

Runs in a network namespace of its own (own_network.py) or takes turns
with the other modules that serve the client's address (RESOURCE_LOCK).
"""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys
from pathlib import Path

import pytest

import winerig
# The update client module's helpers; drawn_frames and stop_leftover_clients
# are autouse fixtures there and here.
from test_update_client import (ENTRY, HOST, MODULE, UPDATE, VERSION, Client,  # noqa: F401
                                drawn_frames, lay_out, plain_pack, stop_leftover_clients)

sys.path.insert(0, str(winerig.SOURCE_DIR / "tests" / "server"))
from server_rig import Apache, get, read_reply  # noqa: E402

SIGNING = winerig.SOURCE_DIR / "tests" / "fixtures" / "signing"
TEST_KEY = (SIGNING / "test_key.public").read_text().strip()
PROGRAM_URL = f"http://{HOST}/files/setup.exe"
LATEST = "2024.06.01"
LATEST_DATE = "01/06/2024"


def client_build() -> tuple[str, str | None]:
    """The build whose client runs here, and why it is not the 32-bit one."""
    reason = winerig.wine32_unavailable()
    if reason is None and winerig.wine32_emulated():
        reason = "32-bit programs run only through QEMU's emulator here"
    return ("win64", reason) if reason else ("win32", None)


BUILD, NOT_32BIT = client_build()
# The rig's own lookup, before the tests below put the client of BUILD in.
build_program = winerig.program


@pytest.fixture(scope="module")
def wine(request):
    session = winerig.WineSession(request.module.__name__, arch=BUILD)
    session.start()
    try:
        yield session
    finally:
        session.close()


@pytest.fixture(scope="module")
def apache():
    work = winerig.NATIVE_BUILD_DIR / "tests" / f"apache-work-{os.getpid()}"
    server = Apache(work, HOST).start()
    try:
        yield server
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)


@pytest.fixture
def site(apache):
    """The web root, its offered program (the stand-in) uploaded, the
    request log cleared."""
    files = apache.root / "files"
    files.mkdir(exist_ok=True)
    shutil.copyfile(build_program("standin", BUILD), files / "setup.exe")
    apache.forget()
    return apache


def client_program(keyed: bool) -> Path:
    if keyed:
        return winerig.build_dir(BUILD) / "test_key" / "update_client.exe"
    return build_program("update_client", BUILD)


def use_client(monkeypatch, keyed: bool) -> None:
    program = winerig.program
    monkeypatch.setattr(winerig, "program",
                        lambda name, build="win64": client_program(keyed)
                        if name == "update_client" else program(name, build))


@pytest.fixture(autouse=True)
def client_of_the_build(monkeypatch):
    """Client runs the update client of the build chosen above."""
    use_client(monkeypatch, keyed=False)


@pytest.fixture
def keyed(client_of_the_build, monkeypatch):
    """Client runs that build's client with the tests' public key."""
    use_client(monkeypatch, keyed=True)


def publish(apache: Apache, *options: str) -> None:
    """./run publish into the web root, as the maker does, for the program
    uploaded to files/."""
    program = apache.root / "files" / "setup.exe"
    done = subprocess.run(
        [sys.executable, str(winerig.SOURCE_DIR / "tools" / "publish.py"), "--site",
         str(apache.root), "--program", str(program), "--version", LATEST, "--date",
         LATEST_DATE, "--url", PROGRAM_URL, *options],
        env=dict(os.environ, UPDATE_SIGN=str(build_program("update_sign", "native"))),
        capture_output=True, text=True, timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    for path in apache.root.rglob("*"):
        path.chmod(0o755 if path.is_dir() else 0o644)


def module_request() -> str:
    return MODULE + "?os=windows"


def update_request(version: str = VERSION) -> str:
    return f"{UPDATE}?version={version}&os=windows"


def logged(apache: Apache, count: int) -> list[tuple[str, int, int]]:
    """The request log once it has `count` entries (Apache writes an entry
    just after its reply)."""
    return winerig.wait_until(apache.log_entries, lambda e: len(e) >= count,
                              f"{count} requests in Apache's log")


def assert_started_once(client: Client) -> None:
    starts = client.wait_starts(1)
    assert len(starts) == 1 and starts[0]["program"].lower() == "vantrel.exe", starts


def test_the_shipped_32bit_client_ran():
    if NOT_32BIT:
        pytest.skip(f"{NOT_32BIT}: the cases ran the 64-bit build of the same sources")


def test_auto_mode_update_end_to_end(wine, site, workdir):
    publish(site)
    lay_out(workdir)
    client = Client(wine, workdir, ["auto"])
    assert client.exit_code() == 0
    entries = logged(site, 3)
    assert [(target, status) for target, status, _ in entries] == [
        (module_request(), 200), (update_request(), 200), ("/files/setup.exe", 200)]
    assert (workdir / "vantrel.exe").read_bytes() == (site.root / "files" / "setup.exe").read_bytes()
    assert_started_once(client)
    assert not (workdir / "vantrel.ini").exists()


def test_latest_version_gives_no_update(wine, site, workdir):
    publish(site)
    # The installed definitions are the latest.
    lay_out(workdir, definitions=False)
    (workdir / "eas").write_bytes(plain_pack(
        f"version_definition={LATEST}\r\ndate={LATEST_DATE}\r\n".encode()))
    client = Client(wine, workdir, ["auto"], trace_status=True)
    assert client.exit_code() == 0
    assert client.statuses_shown()[-2:] == [ENTRY[8], ENTRY[10]]
    entries = logged(site, 2)
    assert [(t, s) for t, s, _ in entries] == [(module_request(), 200),
                                               (update_request(LATEST), 200)]
    assert not (workdir / "vantrel.exe").exists()
    assert client.starts() == []


def test_signed_release_is_accepted_by_a_keyed_client(wine, keyed, site, workdir):
    publish(site, "--update-key", TEST_KEY, "--sign-key", str(SIGNING / "test_key.secret"))
    assert "update_signature = " in (site.root / "tessarin" / "update-config.ini").read_text()
    lay_out(workdir)
    client = Client(wine, workdir, ["auto"])
    assert client.exit_code() == 0
    assert [t for t, _, _ in logged(site, 3)][2] == "/files/setup.exe"
    assert (workdir / "vantrel.exe").read_bytes() == (site.root / "files" / "setup.exe").read_bytes()
    assert_started_once(client)


def test_tampered_program_is_refused_by_a_keyed_client(wine, keyed, site, workdir, screenshot):
    publish(site, "--update-key", TEST_KEY, "--sign-key", str(SIGNING / "test_key.secret"))
    # What the server offers now is not what was signed.
    served = site.root / "files" / "setup.exe"
    tampered = bytearray(served.read_bytes())
    tampered[len(tampered) // 2] ^= 1
    served.write_bytes(bytes(tampered))
    lay_out(workdir)
    client = Client(wine, workdir, ["auto"])
    state = client.wait(lambda s: client.status(s) == ENTRY[13]
                        and client.control(s, 3)["enabled"], what="refusal shown")
    screenshot("refused")
    assert client.process.poll() is None, "a refused download does not end auto mode"
    assert [(t, s) for t, s, _ in logged(site, 3)][2] == ("/files/setup.exe", 200)
    assert state["window"]["visible"]
    assert not (workdir / "vantrel.exe").exists()
    assert client.starts() == []


def test_broken_configuration_gives_the_error_verdict(wine, site, workdir):
    publish(site)
    config = site.root / "tessarin" / "update-config.ini"
    config.write_bytes(config.read_bytes().replace(b"http://", b"ftp://", 1))
    lay_out(workdir)
    client = Client(wine, workdir, ["auto"], trace_status=True)
    assert client.exit_code() == 0
    assert client.statuses_shown()[-2:] == [ENTRY[8], ENTRY[13]]
    # The module check fails silently (no version to tell); the update
    # check answers "e".
    assert [(t, s) for t, s, _ in logged(site, 2)] == [(module_request(), 503),
                                                       (update_request(), 200)]
    assert "update_url is not an http:// or https:// address" in site.error_log()
    assert client.starts() == []


# Hostile queries through Apache: each gets the scripts' reply, nothing of
# PHP's. (A request line over Apache's limit, 8190 bytes, gets Apache's own
# 414 before any script runs.)
HOSTILE = [
    b"version=\xe9\xff\x80&os=windows",
    b"version=" + LATEST.encode() + b"&version=&os=windows",
    b"version[]=1&version[x]=2&os=windows",
    b"version=%00%zz%&os=windows",
    b"version=" + b"9" * 8000 + b"&os=windows",
    b"&&&=&=&version",
]


def test_hostile_queries_get_replies_on_one_kept_connection(site):
    publish(site)
    expected = (b"update=y\r\nurl=" + PROGRAM_URL.encode() + b"\r\nversion=" + LATEST.encode()
                + b"\r\ndate=" + LATEST_DATE.encode() + b"\r\n")
    with socket.create_connection(("127.0.0.1", site.port), timeout=60) as conn:
        rest = b""
        for query in HOSTILE:
            conn.sendall(b"GET " + UPDATE.encode() + b"?" + query + b" HTTP/1.1\r\nHost: "
                         + HOST.encode() + b"\r\n\r\n")
            reply, rest = read_reply(conn, rest)
            assert (reply.status, reply.body) == (200, expected), query[:60]
    # Keep-alive: every request after the first came on the same connection.
    assert [earlier for _, _, earlier in logged(site, len(HOSTILE))] == list(range(len(HOSTILE)))
    assert get(site.port, UPDATE + "?version=" + LATEST + "&os=windows").body.startswith(
        b"update=n\r\n")
