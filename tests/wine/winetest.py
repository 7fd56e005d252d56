"""Helpers for tests that run the cross-built Windows programs in the run's Wine prefix.

The ctest fixture `wine` creates the prefix, a persistent wineserver and an Xvfb display;
the tests find them through VC_WINE_STATE and the built programs through VC_BIN."""

import json
import os
import pathlib
import subprocess
import time

STATE = pathlib.Path(os.environ["VC_WINE_STATE"])
BIN = pathlib.Path(os.environ["VC_BIN"])
ARTIFACTS = pathlib.Path(os.environ.get("VC_ARTIFACTS", STATE / "artifacts"))
WINE_RUN = pathlib.Path(__file__).with_name("wine-run")
SETUP = BIN / "vellumcrest-setup.exe"
PROBE = BIN / "vc-window-probe.exe"
# The agent runner image the build embedded (the development stand-in unless one was given).
RUNNER_IMAGE = pathlib.Path(os.environ.get("VC_RUNNER_IMAGE", BIN.parent / "standin" / "vellumcrest-agent-standin.exe"))
CAPTION = "Vellumcrest Setup"


def wine_command(program, *args):
    return [str(WINE_RUN), str(STATE), str(program), *map(str, args)]


# The recording stand-in for powershell.exe takes its settings (the VC_STANDIN_... variables) from
# this file beside it: the bootstrapper passes none of its caller's variables on to PowerShell.
STANDIN_SETTINGS = STATE / "prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/standin.json"


def write_standin_settings(env):
    """The stand-in's settings as ENV gives them, all of them anew; an ENV without any (a run
    of the window probe, say) leaves the settings of the run under way alone."""
    settings = {name: value for name, value in (env or {}).items() if name.startswith("VC_STANDIN_")}
    if settings:
        STANDIN_SETTINGS.parent.mkdir(parents=True, exist_ok=True)
        STANDIN_SETTINGS.write_text(json.dumps(settings), encoding="utf-8")


def run(program, *args, timeout=60, env=None, input_bytes=None):
    """Runs a program to its end; returns the CompletedProcess with bytes output."""
    write_standin_settings(env)
    return subprocess.run(wine_command(program, *args), capture_output=True, timeout=timeout,
                          env=env, input=input_bytes)


def start(program, *args, env=None):
    write_standin_settings(env)
    return subprocess.Popen(wine_command(program, *args), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)


def end_program(program):
    """Ends every process still running `program` (a test that failed halfway leaves its
    windows behind, and later tests would find them)."""
    subprocess.run(["pkill", "-KILL", "-f", str(program)], check=False)


def probe(command, *args, timeout=90):
    result = run(PROBE, command, *args, timeout=timeout)
    # 0, 1 and 2 are the probe's own answers; anything else means it never ran to an answer.
    if result.returncode not in (0, 1, 2):
        raise AssertionError(f"vc-window-probe {command} ended with {result.returncode}: "
                             + result.stderr.decode("utf-8", "replace"))
    return result.returncode, result.stdout.decode("utf-8", "replace").strip()


def show_window(title, window_class=None, wait_ms=30000):
    """The window as the probe sees it (title, class, children...), or None."""
    args = ["--title", title, "--timeout", wait_ms]
    if window_class:
        args += ["--class", window_class]
    code, out = probe("show", *args)
    return json.loads(out) if code == 0 else None


def press(title, button, window_class=None):
    args = ["--title", title, "--button", button]
    if window_class:
        args += ["--class", window_class]
    code, _ = probe("click", *args)
    return code == 0


def static_texts(window):
    return [child["text"] for child in window["children"] if child["class"] == "Static" and child["text"]]


def buttons(window):
    return [child["text"] for child in window["children"] if child["class"] == "Button"]


def screenshot(name):
    """Saves the virtual display as an artifact; returns its path."""
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    target = ARTIFACTS / f"{name}.png"
    display = None
    for line in (STATE / "env").read_text().splitlines():
        if "DISPLAY=" in line:
            display = line.split('DISPLAY="', 1)[1].split('"', 1)[0]
    subprocess.run(["import", "-display", display, "-window", "root", str(target)], check=True,
                   timeout=30)
    return target


def wait_exit(process, timeout=30):
    deadline = time.monotonic() + timeout
    while process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    if process.poll() is None:
        process.kill()
        raise AssertionError("process did not end")
    out, err = process.communicate()
    return process.returncode, out, err
