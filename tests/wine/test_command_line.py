"""The installer template's command line under Wine: help, version and rejected command lines."""

import unittest

import winetest
from winetest import CAPTION, SETUP


class HelpAndVersion(unittest.TestCase):
    def test_version_prints_one_line_and_exits_zero(self):
        result = winetest.run(SETUP, "--version")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"vellumcrest-setup 1.0.0-rc.9 (38afeab023c4)\n")

    def test_help_lists_the_visible_options_only(self):
        result = winetest.run(SETUP, "--help")
        self.assertEqual(result.returncode, 0)
        help_text = result.stdout.decode()
        self.assertIn("Install and connect an agent to Vellumcrest", help_text)
        self.assertIn("Usage: vellumcrest-setup.exe [OPTIONS]", help_text)
        option_lines = [line.split()[0] for line in help_text.splitlines() if line.startswith("  --")]
        self.assertEqual(option_lines, ["--quiet", "--console", "--uninstall", "--purge", "--proxy",
                                        "--payload-source", "--help", "--version"])
        for text in ("Install without confirmation or a progress window (IT deployment)",
                     "Print progress to inherited stdout (diagnostics and automation)",
                     "--uninstall <UNINSTALL>", "Remove an agent installed by this bootstrapper",
                     "Also remove the saved enrollment credentials", "--proxy <PROXY>",
                     "Install through this HTTP proxy (http://host:port), or none to connect directly",
                     "--payload-source <PAYLOAD_SOURCE>",
                     "Also look for the agent's archive in this folder, share or https:// mirror; none forgets it"):
            self.assertIn(text, help_text)


class RejectedCommandLine(unittest.TestCase):
    def test_message_box_then_exit_code_two(self):
        cases = [
            (["--purge"], "--purge"),
            (["--uninstall"], "--uninstall"),
            (["--no-such-option"], "--no-such-option"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                process = winetest.start(SETUP, *args)
                try:
                    box = winetest.show_window(CAPTION, "#32770")
                    self.assertIsNotNone(box, "no message box")
                    self.assertFalse(box["owner"])
                    self.assertEqual(winetest.buttons(box), ["OK"])
                    text = "\n".join(winetest.static_texts(box))
                    self.assertIn(named, text)
                    self.assertIn("Usage: vellumcrest-setup.exe [OPTIONS]", text)
                    self.assertIsNone(process.poll(), "ended before the box was closed")
                    self.assertTrue(winetest.press(CAPTION, "OK", "#32770"))
                    code, out, _ = winetest.wait_exit(process)
                finally:
                    if process.poll() is None:
                        process.kill()
                self.assertEqual(code, 2)
                self.assertEqual(out, b"")

    def test_with_quiet_or_console_the_parser_text_goes_to_standard_error_without_a_box(self):
        # A deployment tool runs as SYSTEM: nobody would close a box, so the run ending by itself
        # is the proof that none was shown.
        cases = [
            (["--quiet", "--no-such-option"], "--no-such-option"),
            (["--purge", "--console"], "--purge"),
            (["--quiet", "--quiet"], "--quiet"),
        ]
        for args, named in cases:
            with self.subTest(args=args):
                result = winetest.run(SETUP, *args, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                errors = result.stderr.replace(b"\r", b"").decode()
                self.assertIn(named, errors)
                self.assertIn("Usage: vellumcrest-setup.exe [OPTIONS]", errors)


class FailureReport(unittest.TestCase):
    def test_unknown_agent_kind_goes_to_standard_error_when_quiet(self):
        result = winetest.run(SETUP, "--uninstall", "Vector", "--quiet")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.replace(b"\r", b""), b"Setup failed: unknown agent kind\n")


if __name__ == "__main__":
    unittest.main()
