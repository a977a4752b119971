"""The demo (tools/demo.py), run whole on the programs of the builds under
test, in a product folder and a screenshots folder of its own: both
programs' windows are photographed, and the report of the unattended run
lists its statuses as they changed and the program's own duration."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ["SOURCE_DIR"])
sys.path.insert(0, str(SOURCE_DIR / "tools"))
sys.path.insert(0, str(SOURCE_DIR / "tests" / "wine"))

import demo_chooser  # noqa: E402
import winerig  # noqa: E402

LANGUAGE = "Fran\xe7ais"
SECONDS = r"(\d+\.\d) s"


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    """The demo's output and its screenshots folder."""
    work = tmp_path_factory.mktemp("demo")
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # its own Xvfb, so that it takes screenshots
    done = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "tools" / "demo.py"), "--folder",
         str(work / "product"), "--screenshots", str(work / "shots"), "--language", LANGUAGE],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=winerig.DEADLINE * 4,
        check=False)
    output = done.stdout.decode("utf-8", "replace")
    print(output)
    assert done.returncode == 0, output
    return output, work / "shots"


def section(output: str, heading: str, until: str = "\n\n") -> str:
    """The part of the demo's output from the line that starts with
    heading to the next blank line (or to until)."""
    start = output.index("\n" + heading)
    end = output.find(until, start + 1)
    return output[start:] if end < 0 else output[start:end]


def colours(image: Path) -> int:
    out = subprocess.run(["identify", "-format", "%k", str(image)], stdout=subprocess.PIPE,
                         check=True, timeout=60).stdout
    return int(out)


def test_both_programs_windows_are_photographed(demo):
    output, shots = demo
    expected = ["chooser-1-languages", "chooser-2-picked", "attended-offer", "unattended-1-status"]
    for name in expected:
        shot = shots / f"{name}.png"
        assert f"screenshot: {shot}" in output, name
        # A bare screen is one colour; a window brings its frame, text and
        # images (the flags, the progress bar).
        assert colours(shot) > 8, name


def test_unattended_run_reports_its_statuses_and_its_own_duration(demo):
    output, _ = demo
    unattended = section(output, "update_client.exe auto, unattended")
    ended = re.search(r"update_client auto ended with exit code 0 " + SECONDS +
                      r" after its start by itself", unattended)
    assert ended, unattended
    duration = float(ended.group(1))

    statuses = re.findall(r"^ +" + SECONDS + r"  (.+?)(?:  \[progress \d+\])?$",
                          section(unattended, "  statuses as they changed",
                                  until="  requests the server received"), re.M)
    texts = demo_chooser.LANGUAGES[LANGUAGE]["update_texts"]
    # The status line of the chosen language, seen changing while it ran.
    assert len(statuses) >= 2, unattended
    assert all(text in texts for _, text in statuses), statuses
    times = [float(seconds) for seconds, _ in statuses]
    assert times == sorted(times) and times[-1] <= duration, (times, duration)

    # The three paced replies were all answered before the program ended, and
    # the program it downloaded was handed over.
    answered = {target: float(seconds) for seconds, target in
                re.findall(r"^ +" + SECONDS + r"  GET (/[^?\s]*)", unattended, re.M)}
    assert list(answered) == ["/tessarin/version_module_update.php", "/tessarin/update.php",
                              "/files/setup.exe"], unattended
    assert answered["/files/setup.exe"] <= duration, (answered, duration)
    assert "handed over to vantrel.exe" in unattended
    # Both clocks start with the program: the verdict's status cannot be
    # seen before the server had answered the update check.
    verdict = texts[10]
    assert verdict in [text for _, text in statuses], statuses
    seen = next(float(seconds) for seconds, text in statuses if text == verdict)
    assert seen >= answered["/tessarin/update.php"], (statuses, answered)


def test_chooser_and_attended_client_report_their_own_times(demo):
    output, _ = demo
    chooser = section(output, "language_chooser.exe: the user picks")
    assert re.search(r"language chooser ended with exit code 0 " + SECONDS +
                     r" after its start, " + SECONDS + " after the confirmation", chooser), chooser
    attended = section(output, "update_client.exe, attended")
    assert re.search(r"update_client ended with exit code 0 " + SECONDS + r" after its start, "
                     + SECONDS + " after the click", attended), attended
