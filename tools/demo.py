#!/usr/bin/env python3
"""The main job: the language chooser, then the update client at work.

Run by "./run demo" after it has built the programs that it runs. It

1. lays out a sample product folder under build/demo: languages in
   "langues\\" with their flags, help files and the update client's language
   files under "langues\\update\\", and the definitions file "eas" written
   by our pack writer with its first entry compressed;
2. runs language_chooser.exe (64-bit build) under Wine, which lists the
   languages with their flags; the demo picks one and confirms, so the
   chooser writes "langue.ini" and starts the product (a stand-in);
3. starts the bundled update server (tools/update_server.py) on the address
   compiled into the client, offering an update;
4. runs update_client.exe under Wine in the language just chosen, first
   attended (the demo clicks the update button) and then unattended with
   "auto", which the server answers at a pace of about two seconds a reply,
   so that each of its statuses stays on the screen long enough to be read
   and photographed;
5. prints what happened: each program's own time from its start to its end,
   the statuses seen as they changed, the requests the server received (and
   when, from the program's start), and the program that was handed over.

The programs run on $DISPLAY when it is set, otherwise on an Xvfb of their
own; then screenshots are saved (build/demo/screenshots) and their paths
printed. Wine runs in a prefix of the tests' rig (tests/wine/winerig.py).

    demo.py [--folder DIR] [--language NAME] [--screenshots DIR]
    demo.py --prepare-wine
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Callable, Optional

ROOT = Path(__file__).resolve().parent.parent
BUILD_ROOT = Path(os.environ.get("BUILD_ROOT") or ROOT / "build").resolve()
# The rig reads where the builds are when it is imported.
os.environ.setdefault("WIN64_BUILD_DIR", str(BUILD_ROOT / "win64"))
os.environ.setdefault("NATIVE_BUILD_DIR", str(BUILD_ROOT / "native"))
os.environ.setdefault("ARTIFACTS_DIR", str(BUILD_ROOT / "demo"))
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(ROOT / "tests" / "wine"))

import demo_chooser  # noqa: E402  (sample languages, the chooser's step, the desktop)
import winerig  # noqa: E402



def compiled_server() -> str:
    """The update server's address compiled into the 64-bit client, as its
    build folder was configured (UPDATE_SERVER_HOST; the default is the
    bundled server on loopback)."""
    cache = Path(os.environ["WIN64_BUILD_DIR"]) / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text(errors="replace").splitlines():
            if line.startswith("UPDATE_SERVER_HOST:"):
                return line.partition("=")[2]
    return os.environ.get("UPDATE_SERVER_HOST") or "127.0.0.1:8631"


SERVER = compiled_server()
SERVER_PORT = int(SERVER.rpartition(":")[2])
DEFINITIONS = ("2024.05.01", "01/05/2024")
OFFER = {"version": "5.3", "date": "15/06/2024"}
# Seconds the server waits before each reply of the unattended run: long
# enough to see each status, well within the test builds' download stall
# deadline (5 s).
PACE = 2.0
# How long the demo waits for a program's window or its end.
PATIENCE = 120


def program(build: str, name: str) -> Path:
    try:
        return winerig.program(name.removesuffix(".exe"), build)
    except FileNotFoundError:
        raise SystemExit(f"{name} is not built in {winerig.build_dir(build)} (run ./run demo)")


# ---- the product folder -----------------------------------------------------


def prepare_product(folder: Path) -> None:
    """The product's files, as an installation would leave them."""
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    demo_chooser.lay_out_languages(folder)
    version, date = DEFINITIONS
    text = folder / "definitions.txt"
    text.write_bytes(f"version_definition={version}\r\ndate={date}\r\n"
                     f"; filter definitions of the demo\r\n".encode("cp1252"))
    rules = folder / "rules.txt"
    rules.write_bytes(b"".join(b"rule %d = spam score %d\r\n" % (i, i % 7) for i in range(400)))
    result = subprocess.run([str(program("native", "pack_writer")), str(folder / "eas"),
                             "--compressed", str(text), str(rules)],
                            stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise SystemExit("pack_writer failed: " + result.stderr.decode(errors="replace"))
    text.unlink()
    rules.unlink()
    print(f"product folder: {folder}")
    print(f"  eas: {(folder / 'eas').stat().st_size} bytes, first entry compressed "
          f"(version_definition={version}, date={date})")


def read_starts(folder: Path) -> list[dict]:
    return winerig.read_json_lines(folder / "standin.log")


def report_starts(records: list[dict]) -> None:
    for s in records:
        print(f"  handed over to {s['program']} in {s['folder']} "
              f"(command line {s['command_line']})")
    if not records:
        print("  no program was handed over")


def step_chooser(folder: Path, desktop: demo_chooser.Desktop, language: str) -> str:
    """Runs language_chooser.exe in the product folder: the demo clicks the
    language and the confirm button; the chooser writes "langue.ini",
    installs the help files and starts the product (a stand-in here).
    Returns the language it recorded."""
    print(f"\nlanguage_chooser.exe: the user picks {language} and confirms")
    for name in ("tessarin.exe", "traducteur.exe"):
        shutil.copy2(program("win64", "standin.exe"), folder / name)
    started_before = len(read_starts(folder))
    exe = program("win64", "language_chooser.exe")
    chosen = demo_chooser.choose_language(folder, exe, desktop, language,
                                          log=lambda text: print("  " + text))
    if chosen is None:
        raise SystemExit("the language chooser recorded no language")
    print(f"  langue.ini names {chosen}.txt; aide.chm and bon.htm are {chosen}'s")
    # The chooser does not wait for the product: it records its start later.
    demo_chooser.wait_for(lambda: len(read_starts(folder)) > started_before, timeout=30)
    report_starts(read_starts(folder)[started_before:])
    return chosen


# ---- the update server ----------------------------------------------------------


class UpdateServer:
    def __init__(self, folder: Path):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        self.scenario = folder / "scenario.json"
        self.log = folder / "requests.jsonl"
        self.process: Optional[subprocess.Popen] = None

    def offer(self, pace: float = 0) -> None:
        """The offer of an update, each reply sent after pace seconds. The
        file is replaced whole: the server reads it on every request."""
        def paced(route: dict) -> dict:
            return dict(route, delay=pace) if pace else route
        routes = {
            "/tessarin/version_module_update.php": paced(
                {"settings": [["version", "1.00"], ["url", ""]]}),
            "/tessarin/update.php": paced({"settings": [
                ["update", "y"], ["url", f"http://{SERVER}/files/setup.exe"],
                ["version", OFFER["version"]], ["date", OFFER["date"]]]}),
            "/files/setup.exe": paced({"file": str(self.folder / "setup.exe")}),
        }
        staged = self.scenario.with_suffix(".new")
        staged.write_text(json.dumps({"routes": routes}, indent=1))
        staged.replace(self.scenario)

    def start(self) -> None:
        self.log.write_text("")
        self.process = subprocess.Popen(
            [sys.executable, str(ROOT / "tools" / "update_server.py"), "--port",
             str(SERVER_PORT), "--scenario", str(self.scenario), "--log", str(self.log),
             "--bind-wait", "120"], stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("port"):
            raise SystemExit(f"the update server did not start on {SERVER}")
        print(f"update server on http://{SERVER}/ (pid {self.process.pid})")

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)

    def requests(self, since: int = 0) -> list[dict]:
        lines = [line for line in self.log.read_text().splitlines() if line.strip()]
        return [json.loads(line) for line in lines[since:]]


# ---- the update client ------------------------------------------------------------


def progress_of(state: dict) -> Optional[int]:
    for control in state.get("controls", []):
        if "progress" in control:
            return control["progress"].get("pos")
    return None


class Watcher:
    """Looks at the client's window again and again while it runs, and
    keeps each status as it changes (with when, from the program's start),
    taking a screenshot of each. Two looks overlap, each started as the
    other one half done: one look (a Windows program of its own) takes
    longer under Wine than a status may stay."""

    def __init__(self, desktop: demo_chooser.Desktop, run: demo_chooser.Run, name: str):
        self.desktop, self.run, self.name = desktop, run, name
        self.window: Optional[dict] = None  # the last whole description
        self.statuses: list[tuple[float, str, Optional[int]]] = []
        self.lock = threading.Lock()

    def look(self, wait_ms: int = 1000) -> dict:
        state = self.desktop.probe("--exe", "update_client.exe", "--visible", "--wait",
                                   str(wait_ms))
        if "controls" not in state:
            return state
        # The probe reads the window at the end of its run: what it saw was
        # on the screen by then.
        taken = self.run.since_start()
        with self.lock:
            self.window = state
            text = winerig.status_text(state)
            # Each text once, when first seen: of two overlapping looks the
            # one that read the window first may return last.
            if text and text not in [seen for _, seen, _ in self.statuses]:
                self.statuses.append((taken, text, progress_of(state)))
                self.desktop.screenshot(f"{self.name}-{len(self.statuses)}-status")
        return state

    def watch_until(self, done: Callable[[dict], bool], timeout: float) -> Optional[dict]:
        """Looks until done(state) holds for a look, or the program ends;
        the state that was done, or None."""
        deadline = time.monotonic() + timeout
        found: list[dict] = []

        def keep_looking() -> None:
            while not found and self.run.running() and time.monotonic() < deadline:
                state = self.look()
                if "controls" in state and done(state):
                    found.append(state)

        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as looks:
            looks.submit(keep_looking)
            time.sleep(0.5)  # about half a look: the two take turns
            looks.submit(keep_looking)
        return found[0] if found else None

    def report(self) -> None:
        if self.window:
            window = self.window["window"]
            print(f"  window \"{window['title']}\", inner area {window['client'][0]} x "
                  f"{window['client'][1]} at {window['client_origin']}")
            for number in (4, 6, 2):
                control = winerig.find_control(self.window, number)
                if control:
                    print(f"  {control['text']}")
        else:
            print("  no window of update_client.exe could be read")
        print("  statuses as they changed (seen by then, seconds from the program's start):")
        for taken, text, progress in self.statuses:
            bar = "" if progress is None else f"  [progress {progress}]"
            print(f"    {taken:5.1f} s  {text}{bar}")
        if not self.statuses:
            print("    (none seen)")


def run_update_client(folder: Path, desktop: demo_chooser.Desktop, server: UpdateServer,
                      args: list[str], click: bool, name: str) -> bool:
    """Runs update_client.exe in folder and reports what it did; with click,
    presses the update button once it is offered. Whether it handed the
    offered program over and ended."""
    before = len(server.requests())
    started_before = len(read_starts(folder))
    began_wall = time.time()
    run = desktop.start(program("win64", "update_client.exe"), args, folder)
    watcher = Watcher(desktop, run, name)
    clicked_at: Optional[float] = None
    try:
        def offered(state: dict) -> bool:
            button = winerig.find_control(state, 3)
            return bool(button and button.get("enabled"))

        state = watcher.watch_until(offered if click else (lambda state: False), PATIENCE)
        if click and state is not None:
            time.sleep(1.2)  # let the bar finish its sweep for the picture
            desktop.screenshot(f"{name}-offer")
            print("  clicking the update button")
            clicked_at = run.since_start()
            desktop.click(*winerig.centre(winerig.find_control(state, 3)["rect"]))
            watcher.watch_until(lambda state: False, PATIENCE)
        code = run.wait(PATIENCE)
    finally:
        run.stop()
    watcher.report()
    requests = server.requests(before)
    print("  requests the server received (answered, seconds from the program's start):")
    for r in requests:
        print(f"    {r['time'] - began_wall:5.1f} s  {r['method']} {r['target']}  -> {r['status']}")
    # The program handed over records its start when it runs, which can be
    # after the client has ended: wait for it when the download was served.
    if any(r["target"].startswith("/files/") and r["status"] == 200 for r in requests):
        demo_chooser.wait_for(lambda: len(read_starts(folder)) > started_before, timeout=30)
    report_starts(read_starts(folder)[started_before:])
    who = "update_client " + " ".join(args) if args else "update_client"
    if code is None:
        print(f"  {who} had not ended {run.since_start():.1f} s after its start: stopped")
        return False
    how = (f", {run.ended - run.began - clicked_at:.1f} s after the click"
           if clicked_at is not None else " by itself")
    print(f"  {who} ended with exit code {code} {run.duration()} after its start{how}")
    return code == 0 and len(read_starts(folder)) > started_before


def decorate_frames(session: winerig.WineSession) -> None:
    """On our own Xvfb no window manager draws title bars: Wine then draws
    them itself, so the screenshots show the windows whole. (In the
    session's own prefix; on the user's display their window manager does
    it.)"""
    session.run("reg", ["add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated",
                        "/t", "REG_SZ", "/d", "N", "/f"], timeout=120)


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", type=Path, default=BUILD_ROOT / "demo" / "product")
    parser.add_argument("--language", default="Fran\xe7ais", choices=sorted(demo_chooser.LANGUAGES))
    parser.add_argument("--screenshots", type=Path, default=BUILD_ROOT / "demo" / "screenshots",
                        help="where the screenshots go (only without $DISPLAY)")
    parser.add_argument("--prepare-wine", action="store_true",
                        help="only make the Wine rig's prefix, if it is not made yet "
                             "(./run demo does it while the programs build)")
    args = parser.parse_args(argv)
    if args.prepare_wine:
        winerig.ensure_base_prefix()
        return 0

    folder = args.folder.resolve()
    prepare_product(folder)
    server = UpdateServer(folder.parent / "server")
    shutil.copy2(program("win64", "standin.exe"), server.folder / "setup.exe")
    server.offer()

    user_display = os.environ.get("DISPLAY") or None
    session = demo_chooser.DemoSession(user_display)
    print("starting Wine (its prefix is made once)...", flush=True)
    session.start()
    print(f"display {session.display}" + ("" if user_display else " (own Xvfb; screenshots below)"))
    server.start()
    try:
        if not user_display:
            decorate_frames(session)
        shots = None if user_display else args.screenshots.resolve()
        if shots is not None and shots.exists():
            shutil.rmtree(shots)
        desktop = demo_chooser.Desktop(session, shots)
        step_chooser(folder, desktop, args.language)

        print("\nupdate_client.exe, attended: the user clicks the update button")
        shown = run_update_client(folder, desktop, server, [], click=True, name="attended")

        print(f"\nupdate_client.exe auto, unattended: no click; the server answers each "
              f"request after {PACE:.0f} s")
        server.offer(pace=PACE)
        shown = run_update_client(folder, desktop, server, ["auto"], click=False,
                                  name="unattended") and shown
    finally:
        server.stop()
        session.close()
    if not shown:
        print("\nthe update client did not make its update: see above")
    return 0 if shown else 1


if __name__ == "__main__":
    sys.exit(main())
