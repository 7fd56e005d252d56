"""Alloy end to end: enrollment first, then the (fake) upstream installer creates the "Alloy"
service over the registry arguments the script wrote; repair restarts it without running the
installer; the removal entry's quiet command runs the upstream uninstaller."""

import json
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


if __name__ == "__main__":
    unittest.main()
