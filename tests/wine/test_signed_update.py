"""update_client.exe built with the tests' public key (the build's
test_key/update_client.exe) under Wine, against the local update server
signing its offers with the tests' secret key through the native signing
tool: a signed program is started, a tampered one is refused like a failed
download, and a click retries. Local tampering: the client frozen right
after its rename holds the checked program against writing, renaming and
deleting by another process, and a planted "vantrel.exe.part" is never
reused.

Shares the update client module's server address: ctest runs each in a
network namespace of its own (own_network.py), or lets them take turns
where the machine has none (RESOURCE_LOCK).
"""

from __future__ import annotations

import ctypes
import os
import shutil
import signal
import struct
import threading
from pathlib import Path

import pytest

import winerig
# The update client module's fixtures come along with its helpers:
# drawn_frames and stop_leftover_clients (autouse), and offered (a clean log
# and offer of the server below).
from test_update_client import (ENTRY, HOST, MODULE, UPDATE, Server,  # noqa: F401
                                assert_started_once_here, drawn_frames, file_requests, lay_out,
                                module_reply, module_request, offered, standin_bytes,
                                stop_leftover_clients, update_reply, update_request, Client)

SIGNING = winerig.SOURCE_DIR / "tests" / "fixtures" / "signing"
FILE_URL = f"http://{HOST}/files/setup.exe"


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    s = Server(tmp_path_factory.mktemp("server"),
               options=["--sign-key", str(SIGNING / "test_key.secret"),
                        "--sign-tool", str(winerig.program("update_sign", "native"))]).start()
    try:
        yield s
    finally:
        s.stop()


@pytest.fixture(autouse=True)
def signed_client(monkeypatch):
    """Client runs the build with the test key."""
    signed = winerig.build_dir() / "test_key" / "update_client.exe"
    assert signed.is_file(), f"{signed} not built"
    program = winerig.program
    own_build = (None, winerig.PROGRAMS_BUILD)
    monkeypatch.setattr(winerig, "program",
                        lambda name, build=None:
                        signed if name == "update_client" and build in own_build
                        else program(name, build))


def offer(server: Server, served, signed) -> None:
    """Offers the file served, with the signature of the file signed."""
    server.offer({MODULE: module_reply(),
                  UPDATE: update_reply("y", FILE_URL, signature={"file": str(signed)}),
                  "/files/setup.exe": {"file": str(served)}})


def test_signed_update_is_started_after_a_click(wine, offered, workdir, screenshot):
    lay_out(workdir)
    shutil.copy2(winerig.program("standin"), workdir / "offered.exe")
    offer(offered, workdir / "offered.exe", workdir / "offered.exe")
    client = Client(wine, workdir)
    client.wait(lambda s: client.control(s, 3)["enabled"], what="button enabled")
    client.wait_resting()
    assert offered.requests() == [module_request(), update_request()]
    client.click_control(3)
    assert client.exit_code() == 0
    assert file_requests(offered) == 1
    assert (workdir / "vantrel.exe").read_bytes() == standin_bytes()
    assert_started_once_here(client)


def test_tampered_update_is_refused_and_a_click_retries(wine, offered, workdir, screenshot):
    lay_out(workdir)
    files = workdir / "files"
    files.mkdir()
    program = standin_bytes()
    (files / "offered.exe").write_bytes(program)
    tampered = bytearray(program)
    tampered[len(tampered) // 2] ^= 1
    (files / "tampered.exe").write_bytes(bytes(tampered))
    offer(offered, files / "tampered.exe", files / "offered.exe")
    client = Client(wine, workdir, ["auto"])
    winerig.wait_until(lambda: file_requests(offered), lambda n: n == 1,
                       "the download without a click", alive=client.process)
    state = client.wait(lambda s: client.status(s) == ENTRY[13]
                        and client.control(s, 3)["enabled"], what="refusal shown")
    screenshot("refused")
    assert state["window"]["visible"]
    assert client.process.poll() is None, "a refused download does not end auto mode"
    assert sorted(p.name for p in workdir.iterdir()) == ["eas", "files", "langue.ini"], \
        "no vantrel.exe, nothing of the download left"
    assert client.starts() == []
    assert file_requests(offered) == 1
    offer(offered, files / "offered.exe", files / "offered.exe")
    client.click_control(3, state)
    assert client.exit_code() == 0
    assert file_requests(offered) == 2, "the click fetched it again"
    assert (workdir / "vantrel.exe").read_bytes() == program
    assert_started_once_here(client)


# ---- local tampering ----------------------------------------------------------

class _RenameWatch:
    """Stops a process (SIGSTOP) the moment a file is renamed to name in
    folder: an inotify watch read on a thread of its own."""

    IN_MOVED_TO = 0x00000080

    def __init__(self, folder: Path, name: str):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_CLOEXEC)
        assert self.fd >= 0, os.strerror(ctypes.get_errno())
        assert self.libc.inotify_add_watch(self.fd, bytes(folder), self.IN_MOVED_TO) >= 0
        self.name = name.encode()
        self.pid = None
        self.stopped = threading.Event()

    def stop_on_rename(self, pid: int) -> None:
        self.pid = pid
        threading.Thread(target=self._watch, daemon=True).start()

    def _watch(self) -> None:
        while not self.stopped.is_set():
            data = os.read(self.fd, 4096)
            at = 0
            while at < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0")
                at += 16 + length
                if name == self.name:
                    os.kill(self.pid, signal.SIGSTOP)
                    self.stopped.set()
                    return

    def close(self) -> None:
        os.close(self.fd)


def signed_offer_shown(wine, offered, workdir):
    """A client in manual mode showing a signed offer of the stand-in,
    served from workdir/files; the client and its resting state."""
    lay_out(workdir)
    files = workdir / "files"
    files.mkdir()
    (files / "offered.exe").write_bytes(standin_bytes())
    offer(offered, files / "offered.exe", files / "offered.exe")
    client = Client(wine, workdir)
    client.wait(lambda s: client.control(s, 3)["enabled"], what="button enabled")
    return client, client.wait_resting()


def test_checked_program_is_held_from_its_rename_to_its_start(wine, offered, workdir):
    """The client is frozen right after its rename, before the start: another
    process can neither write, rename nor delete the checked program."""
    client, state = signed_offer_shown(wine, offered, workdir)
    watch = _RenameWatch(workdir, "vantrel.exe")
    try:
        watch.stop_on_rename(client.process.pid)
        client.click_control(3, state)
        assert watch.stopped.wait(winerig.DEADLINE), "the client never renamed its download"
        try:
            assert client.starts() == [], "frozen before the start"
            for command in ("echo tampered>>vantrel.exe", "ren vantrel.exe moved.exe",
                            "del vantrel.exe"):
                wine.output("cmd.exe", ["/c", command], cwd=workdir)
                assert (workdir / "vantrel.exe").read_bytes() == standin_bytes(), command
                assert not (workdir / "moved.exe").exists(), command
        finally:
            os.kill(client.process.pid, signal.SIGCONT)
    finally:
        watch.close()
    assert client.exit_code() == 0
    assert_started_once_here(client)


def test_planted_part_file_is_never_reused(wine, offered, workdir):
    """A "vantrel.exe.part" planted while the offer is shown (a hard link to
    a file of the attacker's, other content) is replaced by a new file: the
    linked file keeps its bytes and the started program is the signed one."""
    client, state = signed_offer_shown(wine, offered, workdir)
    planted = workdir / "files" / "planted.exe"
    planted.write_bytes(b"the attacker's own file")
    os.link(planted, workdir / "vantrel.exe.part")
    planted_inode = planted.stat().st_ino
    client.click_control(3, state)
    assert client.exit_code() == 0
    assert_started_once_here(client)
    assert planted.read_bytes() == b"the attacker's own file", "written through the planted link"
    assert (workdir / "vantrel.exe").read_bytes() == standin_bytes()
    assert (workdir / "vantrel.exe").stat().st_ino != planted_inode, "the planted file was reused"
