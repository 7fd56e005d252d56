"""The elevated relaunch under Wine: the shell request it makes and the exit code it passes on."""

import os
import pathlib
import shutil
import tempfile
import unittest

import winetest

PROBE = winetest.BIN / "vc-relaunch-probe.exe"


def fields(output):
    return dict(line.split("=", 1) for line in output.decode().replace("\r", "").splitlines())


class RelaunchRequest(unittest.TestCase):
    def test_request_fields(self):
        result = winetest.run(PROBE, "request", "--uninstall", "vector", "--purge", "--quiet")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(fields(result.stdout), {
            "cbSize": "112", "fMask": str(0x140), "hwnd": "0", "lpVerb": "runas", "lpFile_is_own_path": "true",
            "lpParameters": "[--uninstall vector --purge --quiet]",
            "lpDirectory": "null", "nShow": "1"})

    def test_no_arguments_give_an_empty_parameter_text(self):
        self.assertEqual(fields(winetest.run(PROBE, "request").stdout)["lpParameters"], "[]")

    def test_attached_values_are_refused_before_anything_starts(self):
        result = winetest.run(PROBE, "request", "--uninstall=vector")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(fields(result.stdout), {"error": "unsupported elevation argument"})


class Relaunch(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="vc-relaunch-"))
        self.addCleanup(shutil.rmtree, self.dir)

    def test_the_copy_gets_the_same_arguments_and_its_exit_code_comes_back(self):
        record = self.dir / "record.txt"
        for exit_code in (0, 1, 3):
            with self.subTest(exit_code=exit_code):
                env = dict(os.environ, VC_RELAUNCH_RECORD="Z:" + str(record).replace("/", "\\"),
                           VC_RELAUNCH_EXIT=str(exit_code))
                result = winetest.run(PROBE, "relaunch", "--uninstall", "vector", "--purge", env=env)
                self.assertEqual(result.returncode, exit_code, result.stdout)
        lines = record.read_text().splitlines()
        self.assertEqual(len(lines), 3)
        for line in lines:
            self.assertTrue(line.endswith("relaunch --uninstall vector --purge"), line)

    def test_a_proxy_url_reaches_the_copy_unchanged(self):
        record = self.dir / "record.txt"
        env = dict(os.environ, VC_RELAUNCH_RECORD="Z:" + str(record).replace("/", "\\"), VC_RELAUNCH_EXIT="0")
        result = winetest.run(PROBE, "relaunch", "--proxy", "http://[fd00::1]:3128", "--quiet", env=env)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertTrue(record.read_text().splitlines()[0].endswith("relaunch --proxy http://[fd00::1]:3128 --quiet"))

    def test_a_payload_source_with_blanks_reaches_the_copy_as_one_argument(self):
        record = self.dir / "record.txt"
        arguments = self.dir / "arguments.txt"
        env = dict(os.environ, VC_RELAUNCH_RECORD="Z:" + str(record).replace("/", "\\"), VC_RELAUNCH_EXIT="0",
                   VC_RELAUNCH_ARGUMENTS="Z:" + str(arguments).replace("/", "\\"))
        for source in ("Z:\\Agent Archives\\", "\\\\fileserver\\deploy share\\x64", "https://mirror.example/a/"):
            with self.subTest(source=source):
                result = winetest.run(PROBE, "relaunch", "--payload-source", source, "--quiet", env=env)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(arguments.read_text(encoding="utf-8").splitlines()[-4:],
                                 ["relaunch", "--payload-source", source, "--quiet"])

    def test_refused_arguments_start_nothing(self):
        env = dict(os.environ, VC_RELAUNCH_RECORD="Z:" + str(self.dir / "record.txt").replace("/", "\\"))
        result = winetest.run(PROBE, "relaunch", "--watch=vector", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"unsupported elevation argument", result.stdout)
        self.assertFalse((self.dir / "record.txt").exists())


if __name__ == "__main__":
    unittest.main()
