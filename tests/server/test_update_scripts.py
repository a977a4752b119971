"""The update server's two scripts run by PHP's command line: every reply
byte for byte, for a table of queries (hostile ones included) given to
`php` as the web server would give them, and for a table of configurations
served by PHP's built-in web server (`php -S`, on loopback), with its
status and headers. The server's error log is read too: a broken
configuration is explained there, never to the client."""

from __future__ import annotations

import subprocess
from pathlib import Path

import pytest

from server_rig import (MODULE, UPDATE, config_text, free_port, get, lay_out_site,
                        wait_listening, write_config)

LATEST = "2024.05.01"
URL = "http://updates.example.com/files/setup.exe"
MODULE_URL = "https://updates.example.com/files/vantrel-1.01.exe"
SIGNATURE = "0123456789abcdef" * 8
MODULE_SIGNATURE = "FEDCBA9876543210" * 8

BASE = dict(module_version="1.00", module_url="", latest_version=LATEST,
            latest_date="01/05/2024", update_url=URL)


def config(**changes) -> bytes:
    """BASE with keys changed (a value None leaves the key out)."""
    values = {**BASE, **changes}
    return config_text(**{k: v for k, v in values.items() if v is not None})


YES = (b"update=y\r\nurl=" + URL.encode() + b"\r\nversion=2024.05.01\r\ndate=01/05/2024\r\n")
NO = b"update=n\r\nversion=2024.05.01\r\ndate=01/05/2024\r\n"
ERROR = b"update=e\r\n"


@pytest.fixture(scope="module")
def php(tmp_path_factory):
    """php -S serving a web root with the scripts; yields (port, the
    scripts' folder, the server's log)."""
    root = tmp_path_factory.mktemp("site")
    folder = lay_out_site(root)
    log = root.parent / "php-server.log"
    port = free_port()
    with log.open("wb") as out:
        # PHP's own settings show every error: the scripts must hide them.
        process = subprocess.Popen(["php", "-d", "display_errors=1", "-d", "error_reporting=-1",
                                    "-S", f"127.0.0.1:{port}", "-t", str(root)],
                                   stdout=out, stderr=subprocess.STDOUT)
    try:
        wait_listening(port, process, "php -S")
        yield port, folder, log
    finally:
        process.terminate()
        process.wait(timeout=30)


# Run before a script: reports, once the script and its own shutdown work
# are done, the status it set (the command line sends no headers).
STATUS_PROBE = """<?php
register_shutdown_function(static function (): void {
    register_shutdown_function(static function (): void {
        fwrite(STDERR, "\\nstatus " . var_export(http_response_code(), true) . "\\n");
    });
});
"""


@pytest.fixture(scope="module")
def cli(php, tmp_path_factory):
    """Runs a script with php (the command line) on a query, as the web
    server gives it to PHP; returns the status and the output."""
    _, folder, _ = php
    probe = tmp_path_factory.mktemp("probe") / "status_probe.php"
    probe.write_text(STATUS_PROBE)

    def run(path: str, query: bytes | None, data: bytes | None,
            **extra: str) -> tuple[int, bytes]:
        write_config(folder, data)
        env = {"PATH": "/usr/bin:/bin", "REQUEST_METHOD": "GET", **extra}
        environ = {k.encode(): v.encode() for k, v in env.items()}
        if query is not None:
            environ[b"QUERY_STRING"] = query
        done = subprocess.run(["php", "-d", "display_errors=1", "-d", "error_reporting=-1",
                               "-d", f"auto_prepend_file={probe}", str(folder / path.split("/")[-1])],
                              env=environ, capture_output=True, timeout=60, check=False)
        status = done.stderr.decode("latin-1").rpartition("\nstatus ")[2].strip()
        assert done.returncode == 0, done.stderr
        return int(status), done.stdout
    return run


def ask(php, path: str, query: bytes | str | None, data: bytes | None):
    port, folder, _ = php
    write_config(folder, data)
    if isinstance(query, str):
        query = query.encode("latin-1")
    return get(port, path.encode() + (b"" if query is None else b"?" + query))


def query(version: bytes | str) -> bytes:
    if isinstance(version, str):
        version = version.encode("latin-1")
    return b"version=" + version + b"&os=windows"


# Each row: the query's version parameter as the client sends it, and the
# reply to it with BASE.
VERDICTS = [
    ("latest", query(LATEST), NO),
    ("empty version", query(""), YES),
    ("older", query("2024.04.30"), YES),
    ("newer", query("2024.05.02"), YES),
    ("prefix of the latest", query("2024.05.0"), YES),
    ("latest and more", query(LATEST + "1"), YES),
    ("trailing blank, as sent", query(LATEST + "%20"), YES),
    ("capitals compared exactly", query("2024.05.01").replace(b"version", b"VERSION"), YES),
    ("no query", None, YES),
    ("empty query", b"", YES),
    ("no os parameter", b"version=" + LATEST.encode(), NO),
    ("os first", b"os=windows&version=" + LATEST.encode(), NO),
    # A repeated key is not undone: the version is what stands between.
    ("repeated version", query(LATEST + "&version=" + LATEST), YES),
    ("repeated os", query(LATEST) + b"&os=windows", YES),
    ("array syntax", b"version[]=" + LATEST.encode() + b"&os=windows", YES),
    ("percent-encoded latest is not decoded", query("2024%2E05%2E01"), YES),
    ("broken escapes", query("%zz%%"), YES),
    ("a zero byte, escaped", query(LATEST + "%00"), YES),
    ("high bytes", query(b"\xe9\xff\x80"), YES),
    ("huge", query("9" * 100_000), YES),
    ("many parameters", b"&".join([b"a=1"] * 20_000) + b"&" + query(LATEST), NO),
]


@pytest.mark.parametrize("name,q,expected", VERDICTS, ids=[v[0] for v in VERDICTS])
def test_update_verdict_for_each_query(cli, name, q, expected):
    assert cli(UPDATE, q, config()) == (200, expected)
    # The module check does not look at the query.
    assert cli(MODULE, q, config()) == (200, b"version=1.00\r\nurl=\r\n")


# Each row: a configuration, and what update.php and version_module_update.php
# answer (the module script: its status and body).
CONFIGS = [
    ("plain", config(), YES, (200, b"version=1.00\r\nurl=\r\n")),
    ("LF line ends, comments, blanks, key case",
     b"; the maker's notes\n\n   # more notes\nMODULE_VERSION=1.00\nmodule_url  =\n"
     b"\tlatest_version\t=\t2024.05.01  \nLatest_Date = 01/05/2024\nupdate_url=" + URL.encode()
     + b"\n", YES, (200, b"version=1.00\r\nurl=\r\n")),
    ("signed, with a module",
     config(module_version="1.01", module_url=MODULE_URL, module_signature=MODULE_SIGNATURE,
            update_signature=SIGNATURE),
     YES + b"signature=" + SIGNATURE.encode() + b"\r\n",
     (200, b"version=1.01\r\nurl=" + MODULE_URL.encode() + b"\r\nsignature="
      + MODULE_SIGNATURE.encode() + b"\r\n")),
    ("Windows-1252 bytes as they are",
     config(latest_date=b"1er mai 2024 (\xe9t\xe9)"),
     YES.replace(b"01/05/2024", b"1er mai 2024 (\xe9t\xe9)"), (200, b"version=1.00\r\nurl=\r\n")),
    ("value with equals signs", config(update_url=URL + "?a=b=c"),
     YES.replace(URL.encode(), URL.encode() + b"?a=b=c"), (200, b"version=1.00\r\nurl=\r\n")),
    ("no file", None, ERROR, (503, b"")),
    ("empty file", b"", ERROR, (503, b"")),
    ("only comments", b"; nothing yet\r\n", ERROR, (503, b"")),
    ("no latest_version", config(latest_version=None), ERROR, (503, b"")),
    ("empty latest_date", config(latest_date=""), ERROR, (503, b"")),
    ("no update_url", config(update_url=None), ERROR, (503, b"")),
    ("no module_version", config(module_version=None), ERROR, (503, b"")),
    ("ftp address", config(update_url="ftp://updates.example.com/setup.exe"), ERROR, (503, b"")),
    ("file module address", config(module_url="file:///C:/setup.exe"), ERROR, (503, b"")),
    ("address without host", config(update_url="http:///setup.exe"), ERROR, (503, b"")),
    ("address with a blank", config(update_url=URL + " x"), ERROR, (503, b"")),
    ("short signature", config(update_signature=SIGNATURE[:-1]), ERROR, (503, b"")),
    ("signature not hexadecimal", config(module_signature="g" + SIGNATURE[1:]), ERROR,
     (503, b"")),
    ("unknown key", config() + b"latest_verison = 2\r\n", ERROR, (503, b"")),
    ("key given twice", config() + b"latest_version = 2\r\n", ERROR, (503, b"")),
    ("line without equals sign", config() + b"latest_version\r\n", ERROR, (503, b"")),
    ("group header", b"[server]\r\n" + config(), ERROR, (503, b"")),
    ("control character in a value", config(latest_date=b"01/05\x082024"), ERROR, (503, b"")),
    ("lone CR inside a line", config(latest_date=b"01/05/2024\rupdate=n"), ERROR, (503, b"")),
    ("zero byte", config(latest_version=b"2024\x00"), ERROR, (503, b"")),
    ("UTF-8 byte-order mark", b"\xef\xbb\xbf" + config(), ERROR, (503, b"")),
    ("# in the latest version", config(latest_version="2024#1"), ERROR, (503, b"")),
    ("too large", config() + b"; " + b"x" * 70_000 + b"\r\n", ERROR, (503, b"")),
]


@pytest.mark.parametrize("name,data,update,module", CONFIGS, ids=[c[0] for c in CONFIGS])
def test_replies_for_each_configuration(php, name, data, update, module):
    reply = ask(php, UPDATE, query("2024.01.01"), data)
    assert (reply.status, reply.body) == (200, update)
    assert reply.headers["content-type"] == "text/plain; charset=windows-1252"
    assert reply.headers["content-length"] == str(len(update))
    assert "no-store" in reply.headers["cache-control"]
    reply = ask(php, MODULE, "os=windows", data)
    assert (reply.status, reply.body) == module
    for name in reply.headers:
        assert name not in ("x-powered-by", "server") or "PHP" not in reply.headers[name]


def test_a_configuration_outside_the_web_root_named_by_the_server(cli, tmp_path):
    elsewhere = tmp_path / "private" / "tessarin.ini"
    elsewhere.parent.mkdir()
    elsewhere.write_bytes(config(latest_version="2030.01.01"))
    # The one beside the scripts is not read then.
    assert cli(UPDATE, query("2030.01.01"), config(),
               TESSARIN_UPDATE_CONFIG=str(elsewhere)) == (200, NO.replace(b"2024.05.01", b"2030.01.01"))
    assert cli(UPDATE, query("2030.01.01"), config(),
               TESSARIN_UPDATE_CONFIG=str(tmp_path / "missing.ini")) == (200, ERROR)


def test_the_latest_version_written_with_a_blank_matches_as_the_client_sends_it(php):
    # The client escapes blanks on its request line.
    data = config(latest_version="5.2 beta")
    assert ask(php, UPDATE, query("5.2%20beta"), data).body == \
        NO.replace(b"2024.05.01", b"5.2 beta")
    assert ask(php, UPDATE, query("5.2"), data).body.startswith(b"update=y\r\n")


def test_a_broken_configuration_is_explained_in_the_server_log_only(php):
    _, folder, log = php
    before = log.read_bytes()
    reply = ask(php, UPDATE, query(LATEST), config(update_url="ftp://x/setup.exe"))
    assert reply.body == ERROR
    # Waits for the server to have written its log line: the reply came
    # first, the log follows on the same process.
    added = log.read_bytes()[len(before):].decode("latin-1")
    assert "tessarin update server: configuration" in added
    assert "update_url is not an http:// or https:// address" in added
    assert str(folder) not in reply.body.decode("latin-1")


def test_a_failing_read_gets_a_reply_not_an_error_page(php):
    """A configuration whose read fails inside PHP (a warning, with PHP set
    to show it) still gets the scripts' own reply, and nothing else."""
    port, folder, _ = php
    write_config(folder, None)
    (folder / "update-config.ini").symlink_to("/proc/self/mem")
    try:
        for path, expected in [(UPDATE, (200, ERROR)), (MODULE, (503, b""))]:
            reply = get(port, path + "?" + query(LATEST).decode())
            assert (reply.status, reply.body) == expected
    finally:
        (folder / "update-config.ini").unlink()
