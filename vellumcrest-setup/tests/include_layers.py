#!/usr/bin/env python3
"""The bootstrapper's sources are layered, every folder of src/ in one layer:

    base          errors and the system's strings, with the C-runtime link overrides of the
                  Win32 build (windows_crt/)
    agent_kinds   the kind table (agent-kinds.json, which the install script reads too)
    option_values the checked values of the command line's options, which the relaunch passes on
    system        the portable face of the system calls, with its Win32 side (windows/) and its
                  POSIX side (posix/)
    script_host   the script host
    setup_window  the progress window's layout
    run_modes     the run modes
    top           the entry, the command line and the choice of run mode (entry/), and the
                  Win32 application above them (windows_app/)

A unit may include headers of its own layer and of the layers below it, never of one above.
A platform side (windows_crt/, windows/, windows_app/, posix/) is seen only by its own platform: a portable
unit includes none of its headers, and the two platforms include nothing of each other.
A folder that is not in the table is an error too, so that a new folder is placed on purpose.
Prints the include graph between the layers and exits non-zero on an include that breaks it."""

import pathlib
import re
import sys

LAYERS = ["base", "agent_kinds", "option_values", "system", "script_host", "setup_window", "run_modes", "top"]
# folder -> (layer, platform); the files directly in src/ are the folder "".
FOLDERS = {
    "": ("top", None),
    "entry": ("top", None),
    "base": ("base", None),
    "windows_crt": ("base", "windows"),
    "agent_kinds": ("agent_kinds", None),
    "option_values": ("option_values", None),
    "system": ("system", None),
    "windows": ("system", "windows"),
    "posix": ("system", "posix"),
    "script_host": ("script_host", None),
    "setup_window": ("setup_window", None),
    "run_modes": ("run_modes", None),
    "windows_app": ("top", "windows"),
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def folder_of(relative):
    parts = pathlib.PurePosixPath(relative).parts
    return "" if len(parts) == 1 else parts[0]


def name(folder):
    return folder + "/" if folder else "src/"


def check(source):
    """The include graph between layers and the list of broken rules for the tree at SOURCE."""
    graph, violations = {}, []
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(source).as_posix()
        own_folder = folder_of(relative)
        if own_folder not in FOLDERS:
            violations.append(f"{relative} is in {name(own_folder)}, a folder of no layer")
            continue
        own, own_platform = FOLDERS[own_folder]
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not (source / included).exists():
                continue  # another library's header
            target_folder = folder_of(included)
            if target_folder not in FOLDERS:
                continue  # reported for the folder itself
            target, target_platform = FOLDERS[target_folder]
            graph.setdefault((own, target), set()).add(relative)
            if LAYERS.index(target) > LAYERS.index(own):
                violations.append(f"{relative} ({own}) includes {included} ({target}), a layer above it")
            elif target_platform is not None and target_platform != own_platform:
                violations.append(f"{relative} includes {included}, a header of the {target_platform} side")
    return graph, violations


def main(source):
    graph, violations = check(source)
    for (own, target), units in sorted(graph.items(), key=lambda edge: (LAYERS.index(edge[0][0]), LAYERS.index(edge[0][1]))):
        print(f"{own} -> {target}: {len(units)} files")
    for violation in violations:
        print("error:", violation)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
