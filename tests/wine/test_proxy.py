"""update_client.exe behind a real proxy under Wine: squid (Debian's
package), started here on loopback ports of its own with its own
configuration, logs and cache folder, and named in the prefix's Internet
settings (ProxyEnable, ProxyServer and ProxyOverride under HKCU's Internet
Settings, which WinINet reports to the client).

Most cases run the client built with the server name
updates.behind-proxy.test (the build's proxied_host/update_client.exe):
only squid resolves that name (its hosts_file), so a request can reach the
server through the proxy and no other way. The cases of the direct attempt
run the ordinary build, whose server is on loopback.

One squid serves every case, on three ports: one open, one that asks every
request for credentials (407), and one that asks only for the files
(/files/...). Its access log says, for each request, the port, the method,
the URL, the status and the user name.

Serves the update client module's server address: ctest runs it in a
network namespace of its own (own_network.py), where no name resolves but
through squid.
"""

from __future__ import annotations

import contextlib
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

import winerig
# The update client module's fixtures come along with its helpers:
# drawn_frames and stop_leftover_clients (autouse), server and offered.
from test_update_client import (ENTRY, HOST, MODULE, PORT, UPDATE, Client,  # noqa: F401
                                assert_started_once_here, drawn_frames, free_port, lay_out,
                                leftovers, module_reply, module_request, offered, server,
                                standin_bytes, stop_leftover_clients, update_reply,
                                update_request)

PROXIED = f"updates.behind-proxy.test:{PORT}"
INTERNET_SETTINGS = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
BASIC_AUTH_HELPER = "/usr/lib/squid/basic_ncsa_auth"


class Squid:
    """squid -N with a configuration of its own, stopped by process id."""

    def __init__(self):
        self.open_port, self.strict_port, self.files_port = (free_port() for _ in range(3))
        # squid started as root works as the user "proxy": its folder must
        # be that user's, and outside pytest's folders, which only root may
        # enter.
        self.folder = Path(tempfile.mkdtemp(prefix="squid-"))
        self.log = self.folder / "access.log"
        self.process = None

    def configure(self) -> Path:
        f = self.folder
        (f / "hosts").write_text("127.0.0.1 updates.behind-proxy.test\n")
        # Nobody that the client could be: it never sends credentials.
        (f / "passwd").write_text("somebody:$apr1$x$unusable\n")
        conf = f / "squid.conf"
        conf.write_text(f"""
http_port 127.0.0.1:{self.open_port}
http_port 127.0.0.1:{self.strict_port}
http_port 127.0.0.1:{self.files_port}
pid_filename {f}/squid.pid
logformat tests %>lp %rm %ru %>Hs %un
access_log stdio:{self.log} tests
buffered_logs off
strip_query_terms off
cache_log {f}/cache.log
cache_store_log none
coredump_dir {f}
hosts_file {f}/hosts
dns_nameservers 127.0.0.1
cache deny all
pinger_enable off
shutdown_lifetime 0 seconds
auth_param basic program {BASIC_AUTH_HELPER} {f}/passwd
auth_param basic realm tests
auth_param basic children 1
acl on_open localport {self.open_port}
acl on_strict localport {self.strict_port}
acl program_files urlpath_regex ^/files/
acl signed_in proxy_auth REQUIRED
http_access allow localhost on_open
http_access allow localhost !on_strict !program_files
http_access allow localhost signed_in
http_access deny all
""")
        if os.geteuid() == 0:
            user = pwd.getpwnam("proxy")
            for path in [f, *f.iterdir()]:
                os.chown(path, user.pw_uid, user.pw_gid)
        return conf

    def start(self) -> "Squid":
        squid = shutil.which("squid") or "/usr/sbin/squid"
        assert os.access(squid, os.X_OK), "squid is missing: run ./run setup"
        assert os.access(BASIC_AUTH_HELPER, os.X_OK), f"{BASIC_AUTH_HELPER} is missing"
        conf = self.configure()
        with open(self.folder / "squid.out", "wb") as out:
            self.process = subprocess.Popen([squid, "-N", "-f", str(conf)], stdout=out,
                                            stderr=subprocess.STDOUT, cwd=self.folder)
        for port in (self.open_port, self.strict_port, self.files_port):
            winerig.wait_until(lambda: self._accepts(port), bool, f"squid listening on {port}",
                               timeout=120, alive=self.process)
        return self

    @staticmethod
    def _accepts(port: int) -> bool:
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.process = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def requests(self) -> list[tuple[int, str, str, int, str]]:
        """(port, method, URL, status, user) of every request logged."""
        if not self.log.exists():
            return []
        entries = []
        for line in self.log.read_text(encoding="latin-1").splitlines():
            port, method, url, status, user = line.split()
            entries.append((int(port), method, url, int(status), user))
        return entries

    def forget(self) -> None:
        # squid keeps its log open and appends: a cut to nothing keeps it.
        if self.log.exists():
            os.truncate(self.log, 0)


@pytest.fixture(scope="module")
def squid():
    s = Squid().start()
    try:
        yield s
    finally:
        s.stop()


@pytest.fixture
def proxy(squid):
    """The squid, with an empty access log."""
    squid.forget()
    return squid


def internet_settings(wine, server: str, bypass: str = "", enabled: bool = True) -> None:
    """The prefix's Internet settings: a static proxy and its bypass list,
    as the user's settings dialog writes them."""
    reg = Path(wine.prefix) / "proxy-settings.reg"
    reg.write_text("REGEDIT4\r\n\r\n"
                   f"[{INTERNET_SETTINGS}]\r\n"
                   f'"ProxyEnable"=dword:{1 if enabled else 0:08x}\r\n'
                   f'"ProxyServer"="{server}"\r\n'
                   f'"ProxyOverride"="{bypass}"\r\n', encoding="ascii")
    result = wine.run("reg", ["import", winerig.windows_path(reg)])
    assert result.returncode == 0, result


@pytest.fixture
def proxied_client(monkeypatch):
    """Client runs the build whose server only squid can resolve."""
    program = winerig.program

    def pick(name, *args):
        found = program(name, *args)
        if name != "update_client":
            return found
        proxied = found.parent.parent / "proxied_host" / "update_client.exe"
        assert proxied.is_file(), f"{proxied} not built"
        return proxied

    monkeypatch.setattr(winerig, "program", pick)


def offer_program(offered, folder: Path, host: str, **garble) -> str:
    shutil.copy2(winerig.program("standin"), folder / "offered.exe")
    url = f"http://{host}/files/setup.exe"
    offered.offer({MODULE: module_reply(), UPDATE: update_reply("y", url),
                   "/files/setup.exe": dict(file=str(folder / "offered.exe"), **garble)})
    return url


def shown(client: Client, entry: int) -> dict:
    """The window once the failure shows: entry 9 with the bar at rest, or
    entry 13 with the button enabled again for a retry."""
    if entry == 9:
        client.wait_status(ENTRY[9])
        return client.wait_resting()
    return client.wait(lambda s: client.status(s) == ENTRY[13] and client.control(s, 3)["enabled"],
                       what="entry 13 shown")


def proxied_url(target: str) -> str:
    return f"http://{PROXIED}{target}"


# ---- through the proxy ----------------------------------------------------------------


@pytest.mark.parametrize("offer", ["program", "module"])
def test_auto_update_goes_through_the_proxy(wine, offered, proxy, proxied_client, workdir,
                                            screenshot, offer):
    """Every request of an update reaches the server through squid: the
    module check, the update check and the offered program, or the module
    check and the module it offers."""
    internet_settings(wine, f"127.0.0.1:{proxy.open_port}", "<local>;*.example.com")
    lay_out(workdir)
    if offer == "program":
        offer_program(offered, workdir, PROXIED)
        expected = [module_request(), update_request(), "/files/setup.exe"]
    else:
        shutil.copy2(winerig.program("standin"), workdir / "module.exe")
        offered.offer({MODULE: module_reply("1.01", proxied_url("/files/module.exe")),
                       UPDATE: update_reply("n"),
                       "/files/module.exe": {"file": str(workdir / "module.exe")}})
        expected = [module_request(), "/files/module.exe"]
    client = Client(wine, workdir, ["auto"])
    assert client.exit_code() == 0
    screenshot()
    assert offered.requests() == expected
    assert proxy.requests() == [(proxy.open_port, "GET", proxied_url(t), 200, "-")
                                for t in expected]
    assert (workdir / "vantrel.exe").read_bytes() == standin_bytes()
    assert_started_once_here(client)


def test_bypass_list_entry_connects_directly(wine, offered, proxy, proxied_client, workdir,
                                             screenshot):
    """A bypass entry for the server's name sends the client to it directly,
    where the name is unknown: the update check fails with entry 9."""
    internet_settings(wine, f"127.0.0.1:{proxy.open_port}",
                      "<local>; other.example.com;*.BEHIND-proxy.test")
    lay_out(workdir)
    offered.offer({MODULE: module_reply(), UPDATE: update_reply("n")})
    client = Client(wine, workdir, ["auto"])
    state = client.wait_status(ENTRY[9])
    screenshot()
    assert client.process.poll() is None, "the window stays after a failed check"
    assert proxy.requests() == []
    assert offered.requests() == []
    assert client.control(state, 2)["text"] == ENTRY[2]
    client.click_close_box()
    assert client.exit_code() == 0


@pytest.mark.parametrize("proxy_named", ["refused", "unknown name", "squid, loopback bypassed"])
def test_loopback_server_is_reached_directly(wine, offered, proxy, workdir, proxy_named):
    """The ordinary build, whose server is on loopback: a proxy that refuses
    the connection or whose name is unknown is followed by one direct
    attempt, which completes the update; without "<-loopback>" in the bypass
    list, loopback never goes to the proxy."""
    with contextlib.ExitStack() as stack:
        if proxy_named == "refused":
            holder = stack.enter_context(socket.socket())
            holder.bind(("127.0.0.1", 0))  # bound, never listening: refused
            internet_settings(wine, f"127.0.0.1:{holder.getsockname()[1]}", "<-loopback>")
        elif proxy_named == "unknown name":
            internet_settings(wine, "http=no-such-proxy.test:3128", "<-loopback>")
        else:
            internet_settings(wine, f"127.0.0.1:{proxy.open_port}", "<local>")
        lay_out(workdir)
        offer_program(offered, workdir, HOST)
        client = Client(wine, workdir, ["auto"])
        assert client.exit_code() == 0
    assert offered.requests() == [module_request(), update_request(), "/files/setup.exe"], \
        "one direct attempt for each"
    assert proxy.requests() == []
    assert (workdir / "vantrel.exe").read_bytes() == standin_bytes()
    assert_started_once_here(client)


# ---- a proxy that asks for credentials, a cut body --------------------------------------


@pytest.mark.parametrize("asked", ["every request", "the program"])
def test_proxy_asking_for_credentials_fails_the_download(wine, offered, proxy, proxied_client,
                                                         workdir, screenshot, asked):
    """407: no prompt, no box, no credentials; the module check is skipped
    and the update check shows entry 9, or the offered program fails with
    entry 13. The window stays and nothing starts."""
    lay_out(workdir)
    if asked == "every request":
        internet_settings(wine, f"127.0.0.1:{proxy.strict_port}")
        shutil.copy2(winerig.program("standin"), workdir / "module.exe")
        offered.offer({MODULE: module_reply("1.01", proxied_url("/files/module.exe")),
                       UPDATE: update_reply("y", proxied_url("/files/setup.exe")),
                       "/files/module.exe": {"file": str(workdir / "module.exe")}})
        port, entry = proxy.strict_port, 9
        denied = [module_request(), update_request()]
        served = []
    else:
        internet_settings(wine, f"127.0.0.1:{proxy.files_port}")
        offer_program(offered, workdir, PROXIED)
        port, entry = proxy.files_port, 13
        denied = ["/files/setup.exe"]
        served = [module_request(), update_request()]
    client = Client(wine, workdir, ["auto"])
    state = shown(client, entry)
    screenshot()
    assert state["window"]["visible"]
    assert client.process.poll() is None, "the window stays"
    assert client.boxes() == []
    assert client.control(state, 3)["enabled"] == (entry == 13), "a retry only for the program"
    assert offered.requests() == served
    logged = proxy.requests()
    assert [(url, status) for _, _, url, status, _ in logged] == \
        [(proxied_url(t), 200) for t in served] + [(proxied_url(t), 407) for t in denied]
    assert all(p == port and user == "-" for p, _, _, _, user in logged), "no credentials"
    assert client.starts() == []
    assert leftovers(workdir) == []
    client.click_close_box()
    assert client.exit_code() == 0


@pytest.mark.parametrize("cut", ["the scripts", "the program"])
def test_cut_body_through_the_proxy_is_refused(wine, offered, proxy, proxied_client, workdir,
                                               screenshot, cut):
    """A body that the server cuts short is refused through squid as it is
    directly: cut scripts skip the module check and fail the update check
    (entry 9), a cut program fails with entry 13, and nothing is left."""
    internet_settings(wine, f"127.0.0.1:{proxy.open_port}")
    lay_out(workdir)
    if cut == "the scripts":
        shutil.copy2(winerig.program("standin"), workdir / "module.exe")
        offered.offer({
            MODULE: {"body": f"version=1.01\r\nurl={proxied_url('/files/module.exe')}\r\n",
                     "fault": "cut"},
            UPDATE: {"body": f"update=y\r\nurl={proxied_url('/files/setup.exe')}\r\n",
                     "fault": "cut"},
            "/files/module.exe": {"file": str(workdir / "module.exe")}})
        entry, expected = 9, [module_request(), update_request()]
    else:
        offer_program(offered, workdir, PROXIED, fault="cut")
        entry, expected = 13, [module_request(), update_request(), "/files/setup.exe"]
    client = Client(wine, workdir, ["auto"])
    state = shown(client, entry)
    screenshot()
    assert client.process.poll() is None, "the window stays"
    assert offered.requests() == expected
    assert [url for _, _, url, _, _ in proxy.requests()] == [proxied_url(t) for t in expected]
    assert client.starts() == []
    assert leftovers(workdir) == []
    client.click_close_box()
    assert client.exit_code() == 0
