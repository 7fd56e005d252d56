#!/usr/bin/env python3
"""The include check fails on a planted include that breaks a rule, in every folder of src/."""

import pathlib
import shutil
import sys
import tempfile
import contextlib
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import include_layers  # noqa: E402

SOURCE = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1] / "src")


def a_header_of(source, folder):
    headers = sorted((source / folder).glob("*.h"))
    return headers[0].relative_to(source).as_posix()


def a_unit_of(source, folder):
    return sorted(path for path in (source / folder).glob("*") if path.suffix in (".cpp", ".h"))[0]


@contextlib.contextmanager
def copy_of_the_sources():
    with tempfile.TemporaryDirectory() as scratch:
        tree = pathlib.Path(scratch) / "src"
        shutil.copytree(SOURCE, tree)
        yield tree


def plant(unit, header):
    with unit.open("a", encoding="utf-8") as out:
        out.write(f'\n#include "{header}"\n')


class PlantedIncludes(unittest.TestCase):
    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(include_layers.check(SOURCE)[1], [])

    def test_every_folder_is_placed_in_a_layer(self):
        folders = {path.name for path in SOURCE.iterdir() if path.is_dir()} | {""}
        self.assertEqual(folders, set(include_layers.FOLDERS))

    def test_an_include_of_the_layer_just_above_fails_in_every_folder_below_the_top(self):
        layers = include_layers.LAYERS
        for folder, (layer, _) in include_layers.FOLDERS.items():
            if layer == "top":
                continue
            above = layers[layers.index(layer) + 1]
            above_folder = next(f for f, (l, platform) in include_layers.FOLDERS.items()
                                if l == above and platform is None)
            with self.subTest(folder=folder), copy_of_the_sources() as tree:
                header = a_header_of(tree, above_folder) if above_folder else "entry/entry.h"
                plant(a_unit_of(tree, folder), header)
                violations = include_layers.check(tree)[1]
                self.assertTrue(any("a layer above it" in v and header in v for v in violations), violations)

    def test_a_system_unit_of_either_platform_that_includes_a_run_mode_header_fails(self):
        for folder in ("windows", "posix"):
            with self.subTest(folder=folder), copy_of_the_sources() as tree:
                plant(a_unit_of(tree, folder), "run_modes/relaunch_parameters.h")
                violations = include_layers.check(tree)[1]
                self.assertTrue(any("(system) includes run_modes/relaunch_parameters.h (run_modes)" in v
                                    for v in violations), violations)

    def test_a_platform_header_fails_outside_its_platform(self):
        cases = [
            ("entry", "windows_app"),   # the portable entry and a Win32 application header
            ("run_modes", "windows"),   # a run mode and a Win32 system header
            ("system", "posix"),        # the portable face and its POSIX side
            ("windows", "posix"),       # one platform and the other
            ("posix", "windows"),
            ("windows_app", "posix"),
        ]
        for folder, platform_folder in cases:
            with self.subTest(folder=folder, platform=platform_folder), copy_of_the_sources() as tree:
                header = a_header_of(tree, platform_folder)
                plant(a_unit_of(tree, folder), header)
                violations = include_layers.check(tree)[1]
                self.assertTrue(any(header in v for v in violations), violations)

    def test_a_folder_of_no_layer_fails(self):
        with copy_of_the_sources() as tree:
            (tree / "extras").mkdir()
            (tree / "extras" / "helper.cpp").write_text('#include "base/error.h"\n', encoding="utf-8")
            self.assertIn("extras/helper.cpp is in extras/, a folder of no layer", include_layers.check(tree)[1])


if __name__ == "__main__":
    unittest.main()
