#!/usr/bin/env python3
"""The bootstrapper's portable sources are layered: base (errors, strings), system (the portable
face of the system calls), script_host, setup_window (the progress window's layout), run_modes,
and at the top the entry and the command line.
A unit may include headers of its own layer and of the layers below it, never of one above.
Prints the include graph between the layers and exits non-zero on an include that runs up.
The Win32 and POSIX folders implement units of several layers and are not checked."""

import pathlib
import re
import sys

LAYERS = ["base", "system", "script_host", "setup_window", "run_modes", "top"]
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def layer_of(relative):
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) == 1:
        return "top"
    return parts[0] if parts[0] in LAYERS else None


def main(source):
    graph, violations = {}, []
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(source).as_posix()
        own = layer_of(relative)
        if own is None:
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not (source / included).exists():
                continue  # another library's header
            target = layer_of(included)
            if target is None:
                violations.append(f"{relative} includes the platform header {included}")
                continue
            graph.setdefault((own, target), set()).add(relative)
            if LAYERS.index(target) > LAYERS.index(own):
                violations.append(f"{relative} ({own}) includes {included} ({target}), a layer above it")
    for (own, target), units in sorted(graph.items(), key=lambda edge: (LAYERS.index(edge[0][0]), LAYERS.index(edge[0][1]))):
        print(f"{own} -> {target}: {len(units)} files")
    for violation in violations:
        print("error:", violation)
    return 1 if violations else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
