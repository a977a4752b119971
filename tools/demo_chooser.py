#!/usr/bin/env python3
"""The language chooser's step of the demo, and the sample languages.

lay_out_languages() puts languages into a product folder the way the product
delivers them: "langues\\NAME.txt" with its flag "langues\\NAME.ico" (drawn
here with ImageMagick), the help file and page NAME.chm and NAME.htm beside
the programs, and the update client's texts in "langues\\update\\NAME.txt".

choose_language() runs language_chooser.exe under Wine in that folder, picks
a language with real mouse clicks (xdotool), confirms, and returns the name
that the chooser recorded in "langue.ini". Screenshots go to a folder of the
caller's choice and their paths are printed.

Run on its own it lays out a sample folder and shows the chooser:

    demo_chooser.py [--pick English] [--folder DIR]

Without $DISPLAY it starts its own Xvfb (screenshots are then the way to see
it). Wine runs in a session of the tests' rig (tests/wine/winerig.py).
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Optional

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "wine"))

import winerig  # noqa: E402  (the Wine rig of the tests, also the demo's)

# Name: flag (ImageMagick drawing on 32 x 32), update client texts (entries 1
# to 15 of its catalogue), help page.
LANGUAGES: dict[str, dict] = {
    "Fran\xe7ais": {
        "flag": ["-fill", "#0055a4", "-draw", "rectangle 0,0 10,31",
                 "-fill", "#ef4135", "-draw", "rectangle 21,0 31,31"],
        "background": "white",
        "update_texts": [
            "Vantrel - mise \xe0 jour", "Version disponible : ", "Bienvenue dans Vantrel",
            "Version install\xe9 : ", "",
            "Recherche d'une mise \xe0 jour de Vantrel...",
            "T\xe9l\xe9chargement de la mise \xe0 jour de Vantrel...",
            "Recherche d'une mise \xe0 jour de Parvisol...",
            "Connexion Impossible, v\xe9rifiez votre PareFeu...",
            "Pas de mise \xe0 jour disponible", "Une mise \xe0 jour est disponible",
            "T\xe9l\xe9charger", "Une erreur s'est produite", "", ""],
        "page": "Aide de Tessarin en fran\xe7ais",
    },
    "English": {
        "flag": ["-fill", "#c8102e", "-draw", "rectangle 13,0 18,31",
                 "-draw", "rectangle 0,13 31,18"],
        "background": "white",
        "update_texts": [
            "Vantrel update", "Available version: ", "Welcome", "Installed version: ", "",
            "Looking for a new Vantrel...", "Downloading the new Vantrel...",
            "Looking for a Parvisol update...", "Cannot connect, check your firewall...",
            "No update available", "An update is available", "Download",
            "An error occurred", "", ""],
        "page": "Tessarin help in English",
    },
    "Deutsch": {
        "flag": ["-fill", "black", "-draw", "rectangle 0,0 31,10",
                 "-fill", "#dd0000", "-draw", "rectangle 0,11 31,21",
                 "-fill", "#ffce00", "-draw", "rectangle 0,22 31,31"],
        "background": "white",
        "update_texts": [
            "Vantrel-Aktualisierung", "Verf\xfcgbare Version: ", "Willkommen",
            "Installierte Version: ", "", "Suche nach einem neuen Vantrel...",
            "Neues Vantrel wird geladen...", "Suche nach einer Parvisol-Aktualisierung...",
            "Keine Verbindung, bitte die Firewall pr\xfcfen...",
            "Keine Aktualisierung verf\xfcgbar", "Eine Aktualisierung ist verf\xfcgbar",
            "Herunterladen", "Ein Fehler ist aufgetreten", "", ""],
        "page": "Tessarin-Hilfe auf Deutsch",
    },
}


def make_flag(path: Path, drawing: list[str], background: str = "white") -> None:
    """Draws a 32 x 32 flag with a 16 x 16 size beside it, as an icon file."""
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["convert", "-size", "32x32", f"xc:{background}", *drawing,
                    "-define", "icon:auto-resize=32,16", str(path)], check=True)


def lay_out_languages(folder: Path, names: Optional[list[str]] = None) -> list[str]:
    """Writes the given languages (all sample languages by default) into the
    product folder; returns their names."""
    folder = Path(folder)
    names = list(names or LANGUAGES)
    for name in names:
        language = LANGUAGES[name]
        langues = folder / "langues"
        (langues / "update").mkdir(parents=True, exist_ok=True)
        (langues / (name + ".txt")).write_bytes(
            f"[{name}]\r\nlangue={name}\r\n".encode("cp1252"))
        make_flag((langues / (name + ".ico")), language["flag"], language["background"])
        (langues / "update" / (name + ".txt")).write_bytes(
            "".join(t + "\r\n" for t in language["update_texts"]).encode("cp1252"))
        (folder / (name + ".chm")).write_bytes(
            f"ITSF help of {name}".encode("cp1252"))
        (folder / (name + ".htm")).write_bytes(
            f"<html><body><p>{language['page']}</p></body></html>\r\n".encode("cp1252"))
    return names


def update_title(name: str) -> str:
    """The update client's window title in a sample language."""
    return LANGUAGES[name]["update_texts"][0]


# ---- running the chooser ------------------------------------------------------


class DemoSession(winerig.WineSession):
    """A session of the tests' Wine rig (a prefix of its own, copied from the
    rig's base prefix) on the user's display when one is given, otherwise on
    an Xvfb of its own."""

    def __init__(self, user_display: Optional[str]):
        super().__init__("demo", display=user_display is None)
        self.user_display = user_display

    @property
    def display(self) -> str:
        return self.user_display or super().display

    def env(self, extra: Optional[dict] = None) -> dict:
        env = super().env(extra)
        if self.user_display:
            env["DISPLAY"] = self.user_display
        return env


class Run:
    """A Windows program started by the demo, and when it started and ended:
    a thread waits for its end, so the time is the program's own, whatever
    the demo is busy with meanwhile."""

    def __init__(self, session: winerig.WineSession, exe: Path, args: list[str], cwd: Path):
        self.began = time.monotonic()
        self.process = session.start_program(exe, args, cwd=cwd, capture=False)
        self.ended: Optional[float] = None
        self._watch = threading.Thread(target=self._wait, daemon=True)
        self._watch.start()

    def _wait(self) -> None:
        self.process.wait()
        self.ended = time.monotonic()

    def running(self) -> bool:
        return self.ended is None

    def since_start(self) -> float:
        return time.monotonic() - self.began

    def wait(self, timeout: float) -> Optional[int]:
        """The exit code, or None when the program runs on after timeout."""
        self._watch.join(timeout)
        return None if self.running() else self.process.returncode

    def stop(self) -> None:
        if self.running():
            self.process.terminate()
            self._watch.join(10)

    def duration(self) -> str:
        return "still running" if self.ended is None else f"{self.ended - self.began:.1f} s"


class Desktop:
    """Where the demo's programs run: a Wine session, its UI probe, mouse
    clicks, and a folder for screenshots (None: none are taken)."""

    def __init__(self, session: winerig.WineSession, shots: Optional[Path]):
        self.session = session
        self.shots = shots
        self.shot_paths: list[Path] = []

    def start(self, exe: Path, args: list[str], cwd: Path) -> Run:
        return Run(self.session, exe, args, cwd)

    def probe(self, *args: str) -> dict:
        try:
            return self.session.ui_probe(*args, timeout=60)
        except subprocess.TimeoutExpired:
            return {}

    def click(self, x: int, y: int) -> None:
        self.session.click(x, y, check=False)

    def screenshot(self, name: str) -> Optional[Path]:
        if self.shots is None:
            return None
        target = self.session.screenshot(name, self.shots, check=False)
        if target.exists():
            self.shot_paths.append(target)
            print(f"screenshot: {target}", flush=True)
        return target


def wait_for(condition: Callable[[], object], timeout: float, what: str = "the demo's wait"):
    """condition()'s first true value, or None once timeout has passed."""
    try:
        return winerig.wait_until(condition, bool, what, timeout)
    except AssertionError:
        return None


def choose_language(folder: Path, chooser_exe: Path, desktop: Desktop, pick: str,
                    log: Callable[[str], None] = print, timeout: float = 120) -> Optional[str]:
    """Runs the chooser in folder, clicks the language named pick, confirms,
    and waits for the chooser to end; logs its own times. The name recorded
    in langue.ini (its first line without ".txt"), or None when nothing was
    recorded."""
    folder = Path(folder)
    run = desktop.start(chooser_exe, [], folder)
    try:
        def listed() -> Optional[dict]:
            state = desktop.probe("--exe", "language_chooser.exe", "--visible", "--wait", "2000")
            listing = winerig.find_control(state, 0)
            if listing and listing.get("view") == 0 and listing.get("items"):
                return state
            return None if run.running() else {}

        state = wait_for(listed, timeout, "the chooser's languages")
        if not state:
            log("the language chooser did not show its languages")
            return None
        labels = [item["text"] for item in winerig.find_control(state, 0)["items"]]
        log(f"languages offered: {', '.join(labels)} (seen {run.since_start():.1f} s "
            f"after the chooser's start)")
        desktop.screenshot("chooser-1-languages")
        wanted = next((item for item in winerig.find_control(state, 0)["items"]
                       if item["text"] == pick), None)
        if wanted is None:
            log(f"{pick} is not offered")
            return None
        desktop.click(*winerig.centre(wanted["rect"]))
        time.sleep(0.5)  # let the title animation name the choice once
        state = desktop.probe("--exe", "language_chooser.exe", "--visible", "--wait", "2000")
        confirm = winerig.find_control(state, 1)
        if confirm is None:
            log("the chooser's window had gone before the demo could confirm"
                if not run.running() else "the chooser's window could not be read")
            return None
        log("title now: " + state["window"]["title"].strip())
        desktop.screenshot("chooser-2-picked")
        confirmed = run.since_start()
        desktop.click(*winerig.centre(confirm["rect"]))
        code = run.wait(timeout)
        if code is None:
            log(f"the language chooser had not ended {timeout:.0f} s after the confirmation")
            return None
        log(f"language chooser ended with exit code {code} {run.duration()} after its start, "
            f"{run.ended - run.began - confirmed:.1f} s after the confirmation")
    finally:
        run.stop()
    ini = folder / "langue.ini"
    if not ini.is_file():
        return None
    line = ini.read_bytes().decode("cp1252").split("\r\n")[0]
    return line[:-4] if line.endswith(".txt") else line


# ---- on its own -----------------------------------------------------------------


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pick", default="English", choices=sorted(LANGUAGES))
    parser.add_argument("--folder", type=Path)
    args = parser.parse_args(argv)

    folder = args.folder or Path(tempfile.mkdtemp(prefix="tessarin-"))
    folder.mkdir(parents=True, exist_ok=True)
    lay_out_languages(folder)
    for name in ("tessarin.exe", "traducteur.exe"):
        shutil.copy2(winerig.program("standin"), folder / name)
    print(f"product folder: {folder}")

    user_display = os.environ.get("DISPLAY") or None
    with DemoSession(user_display) as session:
        desktop = Desktop(session, None if user_display else winerig.ARTIFACTS_DIR / "demo")
        chosen = choose_language(folder, winerig.program("language_chooser"), desktop, args.pick)
    if chosen is None:
        print("no language was recorded")
        return 1
    print(f"langue.ini names {chosen}.txt")
    for record in winerig.read_json_lines(folder / "standin.log"):
        print(f"started: {record.get('program')} in {record.get('folder')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
