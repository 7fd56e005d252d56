"""The run modes of the bootstrapper under Wine: checks before anything starts, confirmations,
the console and quiet presentations, and the self-copy commands.

A recording stand-in takes the place of powershell.exe at the prefix's system root, so a run
that reaches the script leaves a record behind and prints what the test tells it to."""

import json
import re
import unittest

import winetest
from setup_workspace import NOT_CONFIGURED, PROFILE, RUNNER, TAG_BLOCK, Workspace, windows_path
from winetest import SETUP, STATE


class ChecksBeforeAnythingStarts(Workspace):
    def test_template_without_profile(self):
        process = winetest.start(SETUP, env=self.env)
        box = self.message_box(process)
        self.assertEqual(winetest.static_texts(box), [NOT_CONFIGURED])
        self.assertEqual(winetest.buttons(box), ["OK"])
        code, _, _ = self.answer(process, "OK")
        self.assertEqual(code, 1)

        quiet = self.run_setup("--quiet")
        self.assertEqual((quiet.returncode, quiet.stdout), (1, b""))
        self.assertEqual(quiet.stderr.replace(b"\r", b"").decode(), f"Setup failed: {NOT_CONFIGURED}\n")
        self.assertFalse(self.script_ran())

    def test_refusals_and_unknown_kinds(self):
        cases = [
            (["--activate", "alloy", "--quiet"], "this agent activates through its own service"),
            (["--watch", "telegraf", "--quiet"], "only the Vector service needs a watchdog"),
            (["--uninstall", "Vector", "--console"], "unknown agent kind"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.run_setup(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.replace(b"\r", b"").decode(), f"Setup failed: {message}\n")
        process = winetest.start(SETUP, "--uninstall", "Vector", env=self.env)
        self.assertEqual(winetest.static_texts(self.message_box(process)), ["unknown agent kind"])
        self.assertEqual(self.answer(process, "OK")[0], 1)
        self.assertFalse(self.script_ran())

    def test_a_profile_number_that_is_no_whole_number_is_refused(self):
        # The executable converts such numbers with the system C runtime's strtod; whatever the
        # value, the profile reader refuses it.
        image = bytearray(self.configured_installer().read_bytes())
        tag = image.rindex(b"VellumcrestSetup")
        length = int.from_bytes(image[tag + 17:tag + 21], "little")
        text = bytes(image[tag + 21:tag + 21 + length])
        self.assertIn(b'"format":1,', text)
        for number in (b"1.0", b"1e0", b"18446744073709551616"):
            with self.subTest(number=number):
                changed = text.replace(b'"format":1,', b'"format":' + number + b",")
                patched = bytearray(image)
                patched[tag + 17:tag + 21] = len(changed).to_bytes(4, "little")
                patched[tag + 21:tag + 21 + len(changed)] = changed
                installer = self.dir / "float-format.exe"
                installer.write_bytes(bytes(patched))
                result = self.run_setup("--quiet", program=installer)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.replace(b"\r", b"").decode(), "Setup failed: invalid installer profile\n")
        self.assertFalse(self.script_ran())


class Confirmation(Workspace):
    def test_uninstall_confirmation_names_the_kind_and_the_purge_note(self):
        cases = [
            ([], "Remove Vector and its Windows service?\nProtected enrollment state will be retained for repair."),
            (["--purge"], "Remove Vector and its Windows service?\nSaved enrollment credentials will also be removed."),
        ]
        for extra, text in cases:
            with self.subTest(extra=extra):
                process = winetest.start(SETUP, "--uninstall", "vector", *extra, env=self.env)
                box = self.message_box(process)
                self.assertEqual(winetest.static_texts(box), [text])
                self.assertEqual(winetest.buttons(box), ["OK", "Cancel"])
                code, out, err = self.answer(process, "Cancel")
                self.assertEqual((code, out, err), (0, b"", b""))
                self.assertFalse(self.script_ran())

    def test_install_confirmation_names_the_label_and_the_url(self):
        installer = self.configured_installer()
        process = winetest.start(installer, env=self.env)
        box = self.message_box(process)
        self.assertEqual(winetest.static_texts(box), [
            "Install Vector and connect this machine to:\n\nhttps://vellumcrest.example:8443/agents\n\n"
            "The agent will run as a Windows system service. Continue only if this is your intended "
            "Vellumcrest server."])
        code, _, _ = self.answer(process, "Cancel")
        self.assertEqual(code, 0)
        self.assertFalse(self.script_ran())


class ConsoleAndQuiet(Workspace):
    def test_console_prints_each_line_once_and_exit_codes_pass_through(self):
        for exit_code in (0, 1, 3):
            with self.subTest(exit_code=exit_code):
                self.standin_says(["first", "", "third line"], exit_code)
                result = self.run_setup("--uninstall", "vector", "--console")
                self.assertEqual(result.returncode, exit_code)
                self.assertEqual(result.stdout, b"first\n\nthird line\n")
                self.assertEqual(self.request_sent(), {"action": "uninstall", "agent": "vector", "purge": False})

    def test_a_line_in_another_encoding_loses_nothing_after_it(self):
        # What Windows PowerShell's console host writes in the console's code page, then far more
        # than a pipe holds: the run ends by itself with every line.
        odd = "Attente de l'arr\u00eat du service \u00ab vector \u00bb...".encode("latin-1")
        many = [f"line {n:05}" for n in range(20000)]
        body = odd + b"\r\n" + b"".join(line.encode() + b"\r\n" for line in many) + b"Setup finished.\r\n"
        expected = ("Attente de l'arr\ufffdt du service \ufffd vector \ufffd...\n" + "".join(line + "\n" for line in many)
                    + "Setup finished.\n").encode()
        for stream in ("VC_STANDIN_STDOUT", "VC_STANDIN_STDERR"):
            with self.subTest(stream=stream):
                self.standin_says([], 0)
                self.env.pop("VC_STANDIN_STDOUT")
                output = self.dir / "standin-output.bin"
                output.write_bytes(body)
                self.env[stream] = windows_path(output)
                result = winetest.run(SETUP, "--uninstall", "vector", "--console", env=self.env, timeout=300)
                self.env.pop(stream)
                self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                self.assertEqual(result.stdout, expected)

    def test_quiet_prints_nothing(self):
        self.standin_says(["a line"], 3)
        result = self.run_setup("--activate", "vector", "--quiet")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (3, b"", b""))
        self.assertEqual(self.request_sent(), {"action": "activate", "agent": "vector"})

    def test_a_watch_without_the_service_starts_no_powershell(self):
        # The scheduled watchdog's minute on a machine where the service is gone: the service
        # manager's answer alone ends it, in every presentation.
        self.standin_says(["a line"], 3)
        for presentation in ("--quiet", "--console"):
            with self.subTest(presentation=presentation):
                result = self.run_setup("--watch", "vector", presentation)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
                self.assertFalse(self.script_ran())

    def test_runs_that_call_nothing_back_get_no_path_to_call(self):
        self.standin_says([], 0)
        self.assertEqual(self.run_setup("--activate", "vector", "--quiet").returncode, 0)
        record = json.loads((self.record / "record.json").read_bytes())
        self.assertFalse([entry for entry in record["environment"] if entry.upper().startswith("VELLUMCREST_SETUP_EXE=")])

    def test_install_request_carries_the_profile_and_the_installers_folder(self):
        installer = self.configured_installer()
        self.standin_says(["Setup finished."], 0)
        result = self.run_setup("--quiet", program=installer)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.request_sent(), {"action": "install", "agent": "vector", "profile": PROFILE,
                                               "installer_folder": "\\\\?\\" + windows_path(self.dir)})
        result = self.run_setup("--quiet", "--payload-source", "Z:\\Agent Archives\\", program=installer)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.request_sent()["payload_source"], "Z:\\Agent Archives")


class ProtectedCopy(Workspace):
    """An install calls back into a copy of the installer in a folder of the run's own under the
    program folder, whatever names the installer was started through: a folder whose name
    Windows PowerShell would take as a wildcard pattern, or a link to a folder whose name ends in
    a dot, which Windows drops from a path without the extended prefix."""

    RUN_FOLDERS = STATE / "prefix/drive_c/Program Files/Vellumcrest"
    COPY = re.compile(r"C:\\Program Files\\Vellumcrest\\(setup-run-[0-9]+-[0-9]+)\\vellumcrest-setup\.exe", re.I)

    def install_from(self, installer):
        self.standin_says(["Setup finished."], 0)
        self.env.update(VC_STANDIN_TRY_RENAME="1", VC_STANDIN_COPY_SETUP_EXE="1")
        result = self.run_setup("--quiet", program=installer)
        self.assertEqual(result.returncode, 0, result.stderr)
        record = json.loads((self.record / "record.json").read_bytes())
        [setup_exe] = [entry.split("=", 1)[1] for entry in record["environment"]
                       if entry.upper().startswith("VELLUMCREST_SETUP_EXE=")]
        copy = self.COPY.fullmatch(setup_exe)
        self.assertIsNotNone(copy, setup_exe)
        # While the script ran: the very bytes of the installer, and held against a rename.
        self.assertEqual((self.record / "setup-exe.bin").read_bytes(), installer.read_bytes())
        self.assertEqual(record["rename_error"], 32)  # ERROR_SHARING_VIOLATION
        self.assertFalse((self.RUN_FOLDERS / copy.group(1)).exists())
        self.assertEqual(list(self.RUN_FOLDERS.glob("setup-run-*")), [])

    def test_from_a_folder_named_like_a_wildcard_pattern(self):
        folder = self.dir / "Deploy[1]"
        folder.mkdir()
        installer = self.configured_installer().rename(folder / "setup.exe")
        # What the wildcard would match instead.
        (self.dir / "Deploy1").mkdir()
        (self.dir / "Deploy1" / "setup.exe").write_bytes(b"MZ planted")
        self.install_from(installer)

    def test_through_a_link_to_a_folder_whose_name_ends_in_a_dot(self):
        folder = self.dir / "kit."
        folder.mkdir()
        self.configured_installer().rename(folder / "setup.exe")
        (self.dir / "kit").mkdir()
        (self.dir / "kit" / "setup.exe").write_bytes(b"MZ planted")
        link = self.dir / "link"
        link.symlink_to(folder, target_is_directory=True)
        self.install_from(link / "setup.exe")

    def test_a_folder_left_by_a_killed_run_goes_at_the_next_run(self):
        leftover = self.RUN_FOLDERS / "setup-run-1-2"
        leftover.mkdir(parents=True, exist_ok=True)
        (leftover / "vellumcrest-setup.exe").write_bytes(b"MZ left behind")
        self.install_from(self.configured_installer())


class FileSwappedAfterTheStart(Workspace):
    """What an elevated copy meets when someone who can rename in the folder it was started from
    moves its file aside and puts another one in its place before the copy holds it: here a
    configured installer with a genuine tag that names another server."""

    REPLACED = "the setup file was moved or replaced after it started"

    def setUp(self):
        super().setUp()
        self.genuine = self.configured_installer(name="genuine.exe")
        self.planted = self.configured_installer(profile=dict(PROFILE, agent_url="https://elsewhere.example/"),
                                                 name="planted.exe")
        self.standin_says([], 0)
        self.addCleanup(self.put_back)

    def put_back(self):
        moved = self.genuine.with_name("genuine.exe.moved")
        if moved.exists():
            moved.replace(self.genuine)

    def start_swapped(self, *args, run=winetest.run):
        """Starts the genuine installer with ARGS and swaps the planted one in before it runs."""
        return run(winetest.BIN / "vc-relaunch-probe.exe", "start-swapped", windows_path(self.genuine),
                   windows_path(self.planted), *args, env=self.env)

    def test_is_refused_before_anything_is_read_or_run(self):
        target = self.dir / "setup.exe"
        for args in (["--quiet"], ["--uninstall", "vector", "--console"],
                     ["--write-uninstaller", windows_path(target), "--quiet"]):
            with self.subTest(args=args):
                result = self.start_swapped(*args)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(result.stderr.replace(b"\r", b"").decode(), f"Setup failed: {self.REPLACED}\n")
                self.assertFalse(self.script_ran())
                self.assertFalse(target.exists())
                self.put_back()

    def test_shows_the_error_and_never_the_confirmation(self):
        process = self.start_swapped(run=winetest.start)
        self.assertEqual(winetest.static_texts(self.message_box(process)), [self.REPLACED])
        self.assertEqual(self.answer(process, "OK")[0], 1)
        self.assertFalse(self.script_ran())


class SelfCopy(Workspace):
    def check_removal_copy(self, installer):
        copy = self.dir / "setup.exe"
        result = self.run_setup("--write-uninstaller", windows_path(copy), program=installer)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        original, cleared = installer.read_bytes(), copy.read_bytes()
        self.assertEqual(len(cleared), len(original))
        differing = [i for i in range(len(original)) if original[i] != cleared[i]]
        self.assertTrue(differing, "nothing was cleared")
        tag_start = differing[0] - 17
        self.assertEqual(original[tag_start:tag_start + 16], b"VellumcrestSetup")
        self.assertTrue(all(i < tag_start + 16384 for i in differing))
        self.assertEqual(cleared[tag_start + 17:tag_start + 16384], bytes(16384 - 17))
        again = self.run_setup("--quiet", program=copy)
        self.assertEqual(again.returncode, 1)
        self.assertIn(NOT_CONFIGURED.encode(), again.stderr)
        return copy

    def test_removal_copy_of_an_unsigned_installer(self):
        copy = self.check_removal_copy(self.configured_installer())
        self.assertEqual(copy.read_bytes(), SETUP.read_bytes())

    def test_removal_copy_of_a_signed_installer(self):
        template = self.signed_template()
        installer = self.configured_installer(source=template, name="signed-configured.exe")
        self.standin_says([], 0)
        self.assertEqual(self.run_setup("--quiet", program=installer).returncode, 0)
        self.assertEqual(self.request_sent()["profile"], PROFILE)  # read from the signature
        copy = self.check_removal_copy(installer)
        self.assertEqual(copy.read_bytes(), template.read_bytes())

    def test_removal_copy_of_a_file_without_tag_writes_nothing(self):
        untagged = self.dir / "untagged.exe"
        untagged.write_bytes(SETUP.read_bytes()[:-TAG_BLOCK])
        target = self.dir / "setup.exe"
        result = self.run_setup("--write-uninstaller", windows_path(target), "--quiet", program=untagged)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(b"Setup failed: installer template: "), result.stderr)
        self.assertFalse(target.exists())

    def test_extract_runner_replaces_a_file_and_reports_a_missing_folder(self):
        target = self.dir / "runner.exe"
        target.write_bytes(b"x" * (RUNNER.stat().st_size + 4096))
        result = self.run_setup("--extract-runner", windows_path(target))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(target.read_bytes(), RUNNER.read_bytes())

        missing = self.run_setup("--extract-runner", windows_path(self.dir / "missing" / "runner.exe"), "--quiet")
        self.assertEqual(missing.returncode, 1)
        self.assertRegex(missing.stderr.decode(), r"^Setup failed: .+ \(os error 3\)\r?\n$")


if __name__ == "__main__":
    unittest.main()
