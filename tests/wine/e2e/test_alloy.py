"""Alloy end to end: enrollment first, then the (fake) upstream installer creates the "Alloy"
service over the registry arguments the script wrote; repair restarts it without running the
installer; the removal entry's quiet command runs the upstream uninstaller. An install killed at
a few moments, the installer with everything it started, is completed by the same installer."""

import json
import subprocess
import time
import unittest

import e2e
from e2e import RETRY_LINE, Answer, MachineTest, receipt, registered_tasks, run, service_state

ALLOY_KEY = r"HKLM\SOFTWARE\GrafanaLabs\Alloy"
ALLOY_DIR = "C:\\Program Files\\GrafanaLabs\\Alloy"
DATA = "C:\\ProgramData\\Vellumcrest\\alloy"
ANSWER = {"token": "vca_e2eAlloy-0123_x", "instance_id": "alloy-instance-1",
          "bootstrap": 'remotecfg {\n  url = "https://vc.example"\n}\n',
          "flags": ["--stability.level=public-preview", "--feature.community-components.enabled"]}
RUNNING_LINE = "The service is running. Confirm its heartbeat in Fleet > Agents."


@e2e.needs("Install-Alloy", "Remove-Agent")
class Alloy(MachineTest):
    def setUp(self):
        super().setUp()
        self.server.answer("POST", "/agent/v1/alloy/enroll", Answer(200, ANSWER))
        self.version = e2e.CATALOG["alloy"]["version"]
        self.installer = self.configured(self.profile("alloy"))

    def installer_runs(self):
        return e2e.agent_records("alloy-installer")

    def test_install_repair_quiet_removal_reinstall_and_purge(self):
        result = run(self.installer, "--console")
        self.assert_lines(result, 0, "Alloy setup for Windows amd64.", "Enrolling this machine...",
                          f"Downloading alloy {self.version}...", "Verified the archive checksum.",
                          f"Installing Alloy {self.version}...", RUNNING_LINE, "Setup finished.")
        self.assertFalse(any(ANSWER["token"] in line for line in result.out))
        # Enrollment and download over TLS.
        self.assertTrue(self.server.base.startswith("https://"))
        self.assertEqual([(request["path"], request["tls"]) for request in self.server.requests],
                         [("/agent/v1/alloy/enroll", True), ("/payloads/alloy-installer-windows-amd64.exe.zip", True)])
        self.assertEqual(service_state("Alloy"), "RUNNING")
        self.assertEqual([run["command_line"].split()[-1] for run in self.installer_runs()], ["/S"])
        values = e2e.reg_values(ALLOY_KEY)
        self.assertEqual(values["(Default)"], ("REG_SZ", ALLOY_DIR + "\\alloy-windows-amd64.exe"))
        self.assertEqual(values["Arguments"][0], "REG_MULTI_SZ")
        self.assertEqual(values["Arguments"][1].split("\\0")[:5],
                         ["run", DATA + "\\vellumcrest.alloy", "--storage.path=" + DATA + "\\data", *ANSWER["flags"]])
        self.assertEqual((e2e.data_dir("alloy") / "vellumcrest.alloy").read_bytes().decode(), ANSWER["bootstrap"])
        self.assertEqual(receipt("alloy"), {"agent_url": self.server.base + "/", "mode": "enroll",
                                            "instance_id": "alloy-instance-1", "flags": ANSWER["flags"],
                                            "version": self.version})
        self.assertEqual(self.removal_entry("alloy")["DisplayVersion"], ("REG_SZ", self.version))
        self.assertEqual(registered_tasks(), {})

        self.needs_receipts_across_runs(result)
        repair = run(self.installer, "--console")
        self.assert_lines(repair, 0, "Keeping the existing machine identity.", RUNNING_LINE, "Setup finished.")
        self.assertNotIn(f"Installing Alloy {self.version}...", repair.out)
        self.assertEqual(len(self.installer_runs()), 1)
        self.assertEqual(len(self.server.requests_to("POST", "/agent/v1/alloy/enroll")), 1)
        self.assertEqual(service_state("Alloy"), "RUNNING")

        removal = self.run_quiet_uninstall_string("alloy")
        self.assertEqual((removal.code, removal.out), (0, []), removal)
        uninstaller, = e2e.agent_records("alloy-uninstaller")
        self.assertTrue(uninstaller["command_line"].endswith(f'/S _?={ALLOY_DIR}'), uninstaller)
        self.assertIsNone(service_state("Alloy"))
        self.assertFalse((e2e.PROGRAM_FILES / "GrafanaLabs" / "Alloy").exists())
        self.assertIsNone(self.removal_entry("alloy"))
        self.assertEqual([path.name for path in e2e.program_dir("alloy").iterdir()], ["setup.exe"])

        # The receipt was kept: a new install keeps the identity and runs the installer again.
        reinstall = run(self.installer, "--console")
        self.assert_lines(reinstall, 0, "Keeping the existing machine identity.", f"Installing Alloy {self.version}...",
                          RUNNING_LINE, "Setup finished.")
        self.assertEqual(len(self.server.requests_to("POST", "/agent/v1/alloy/enroll")), 1)

        purge = run(e2e.program_dir("alloy") / "setup.exe", "--uninstall", "alloy", "--purge", "--console")
        self.assertEqual(purge.code, 0, purge)
        self.assertIsNone(service_state("Alloy"))
        self.assertFalse(e2e.data_dir("alloy").exists())

    def test_a_failed_upstream_installer_keeps_the_enrollment_for_the_next_run(self):
        e2e.TEST_STATE.mkdir(parents=True, exist_ok=True)
        forced = e2e.TEST_STATE / "VELLUMCREST_FAKE_EXIT_CODE"
        forced.write_text("5")
        failed = run(self.installer, "--console")
        self.assert_lines(failed, 1, "Enrolling this machine...", "Setup failed: The Alloy installer failed (exit 5).",
                          RETRY_LINE)
        self.assertNotIn("version", receipt("alloy"))

        forced.unlink()
        self.needs_receipts_across_runs(failed)
        again = run(self.installer, "--console")
        self.assert_lines(again, 0, "Keeping the existing machine identity.", f"Installing Alloy {self.version}...",
                          RUNNING_LINE)
        self.assertEqual(len(self.server.requests_to("POST", "/agent/v1/alloy/enroll")), 1)
        self.assertEqual(receipt("alloy")["version"], self.version)

    def test_an_install_killed_at_any_moment_is_never_detected_until_the_same_installer_completes_it(self):
        # Alloy, because under Wine a collector's repair cannot change its service's start type
        # (e2e.NO_DELAYED_START_UNDER_WINE) and so would not complete.
        setup_exe = e2e.program_dir("alloy") / "setup.exe"
        moments = {
            "after the enrollment": lambda: self.appears(e2e.data_dir("alloy") / "installation.json"),
            "inside the upstream installer": lambda: self.grows(lambda: len(self.installer_runs())),
            "while the removal entry is written": lambda: self.changes(setup_exe),
        }
        for moment, reached in moments.items():
            killed, result = self.kill_when(reached())
            entry = self.removal_entry("alloy") or {}
            with self.subTest(moment=moment):
                # A deployment tool finds the version only beside the commands that remove it,
                # and does not find it at all after a run that never completed.
                if "DisplayVersion" in entry:
                    self.assertIn("UninstallString", entry, entry)
                    self.assertIn("QuietUninstallString", entry, entry)
                if killed:
                    self.assertNotIn("DisplayVersion", entry, result)
            self.needs_receipts_across_runs(result)

        # Every kill ended the installer's PowerShell too: no lock is left, and the same installer
        # completes the machine with the identity of the first run.
        result = run(self.installer, "--console")
        self.assert_lines(result, 0, "Keeping the existing machine identity.", RUNNING_LINE, "Setup finished.")
        entry = self.removal_entry("alloy")
        self.assertEqual(entry["DisplayVersion"], ("REG_SZ", self.version))
        self.assertTrue(entry["QuietUninstallString"][1].endswith("setup.exe\" --uninstall alloy --quiet"), entry)
        self.assertEqual(service_state("Alloy"), "RUNNING")
        self.assertEqual(len(self.server.requests_to("POST", "/agent/v1/alloy/enroll")), 1)

    @staticmethod
    def appears(path):
        return path.exists

    @staticmethod
    def changes(path):
        def state():
            try:
                stat = path.stat()
                return stat.st_ino, stat.st_mtime_ns
            except FileNotFoundError:
                return None
        before = state()
        return lambda: state() not in (None, before)

    @staticmethod
    def grows(count):
        before = count()
        return lambda: count() > before

    def kill_when(self, reached, seconds=300):
        """Runs the installer until REACHED() holds, then ends it, its PowerShell and all they
        started at once, as a deployment tool's time limit or a crash would. Returns whether the
        kill came before the run ended, and the run."""
        killer = self.dir / "kill-tree.exe"
        if not killer.exists():
            e2e.shutil.copyfile(e2e.FAKE_AGENT, killer)
        trigger = self.dir / "kill-now"
        trigger.unlink(missing_ok=True)
        # Started first and waiting for the trigger, so that the kill follows the moment closely.
        killing = e2e.winetest.start(killer, self.installer.name, e2e.windows_path(trigger))
        installing = e2e.winetest.start(self.installer, "--console")
        deadline = time.monotonic() + seconds
        while installing.poll() is None and not reached() and time.monotonic() < deadline:
            time.sleep(0.02)
        trigger.write_text("now")
        _, killer_out, _ = e2e.winetest.wait_exit(killing, 120)
        code, out, err = e2e.winetest.wait_exit(installing, 120)
        result = e2e.Run(subprocess.CompletedProcess(installing.args, code, out, err))
        ended = int(killer_out.split()[0])
        # The script writes one of its final lines before it ends; without one it was still
        # running, and the kill ended it with the installer.
        killed = ended > 0 and not any(line == "Setup finished." or line.startswith("Setup failed") for line in result.out)
        if killed:
            self.assertGreaterEqual(ended, 2, result)
            self.assertNotEqual(result.code, 0, result)
        return killed, result


if __name__ == "__main__":
    unittest.main()
