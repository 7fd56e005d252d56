"""Elastic Agent and the Vellumcrest agent end to end: the agents' own install commands create
their services; the installer records the receipt and the removal entry, leaves a working
installation alone, repairs one whose run was killed inside the agent's installer, and removes it
through the agents' own uninstall commands, or without them once the agent is gone."""

import importlib.util
import json
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import e2e
from e2e import ENROLLMENT_TOKEN, RETRY_LINE, MachineTest, receipt, run, service_state, windows_path
from winetest import BIN

INSTALLED_LINE = "Installed. Confirm enrollment and health in Fleet > Agents."
ALREADY_LINE = "The agent is already installed. Keeping its identity; upgrades use its existing management path."
REMOVED_LINE = "Removed the service and agent binaries. The remaining setup.exe can be deleted after this window closes."
RESTORED_ENTRY_LINE = "Restored the missing removal entry."
ELASTIC_EXE = e2e.PROGRAM_FILES / "Elastic/Agent/elastic-agent.exe"
WINDOWS_ELASTIC_EXE = "C:\\Program Files\\Elastic\\Agent\\elastic-agent.exe"


class ElasticAgent(MachineTest):
    @e2e.needs("Install-Delegated", "Remove-Agent")
    def test_install_repair_quiet_removal_reinstall_and_purge(self):
        version = e2e.CATALOG["elastic-agent"]["version"]
        installer = self.configured(self.profile("elastic-agent"))
        result = run(installer, "--console")
        url = self.server.base + "/"
        self.assert_lines(result, 0, "Elastic Agent setup for Windows amd64.", f"Downloading elastic-agent {version}...",
                          "Verified the archive checksum.",
                          f"Installing Elastic Agent: install --non-interactive --url {url} --enrollment-token [redacted]",
                          INSTALLED_LINE, "Setup finished.")
        self.assertFalse(any(ENROLLMENT_TOKEN in line for line in result.out))
        # An https listener: the agent checks the server's certificate itself.
        self.assertTrue(url.startswith("https://"), url)
        install, = e2e.agent_records("elastic-agent-install")
        self.assertNotIn("--insecure", install["command_line"])
        self.assertTrue(self.server.requests and all(request["tls"] for request in self.server.requests))
        self.assertEqual(e2e.wait_service_state("Elastic Agent", "RUNNING"), "RUNNING")
        distribution = e2e.program_dir("elastic-agent") / version
        self.assertTrue((distribution / "elastic-agent.exe").exists())
        self.assertTrue((distribution / "data/elastic-agent-0a1b2c/elastic-agent.exe").exists())
        self.assertEqual(receipt("elastic-agent"), {"agent_url": url, "mode": "enroll"})
        self.assertEqual(self.removal_entry("elastic-agent")["DisplayVersion"], ("REG_SZ", version))

        self.needs_receipts_across_runs(result)
        repair = run(installer, "--console")
        self.assertEqual(repair.out, ["Elastic Agent setup for Windows amd64.", ALREADY_LINE, "Setup finished."])
        self.assertEqual(len(e2e.agent_records("elastic-agent-install")), 1)

        removal = self.run_quiet_uninstall_string("elastic-agent")
        self.assertEqual((removal.code, removal.out), (0, []), removal)
        self.assertEqual(len(e2e.agent_records("elastic-agent-uninstall")), 1)
        self.assertIsNone(service_state("Elastic Agent"))
        self.assertIsNone(self.removal_entry("elastic-agent"))
        self.assertEqual([path.name for path in e2e.program_dir("elastic-agent").iterdir()], ["setup.exe"])

        reinstall = run(installer, "--console")
        self.assert_lines(reinstall, 0, INSTALLED_LINE, "Setup finished.")
        purge = run(e2e.program_dir("elastic-agent") / "setup.exe", "--uninstall", "elastic-agent", "--purge", "--console")
        self.assert_lines(purge, 0, REMOVED_LINE, "Setup finished.")
        self.assertIsNone(service_state("Elastic Agent"))
        self.assertFalse(e2e.data_dir("elastic-agent").exists())


    def kill_next_install(self, stage):
        """The fake Elastic installer of the next run ends that run's script abruptly, at STAGE."""
        e2e.TEST_STATE.mkdir(parents=True, exist_ok=True)
        (e2e.TEST_STATE / "VELLUMCREST_FAKE_KILL_CALLER").write_text(stage)

    def assert_killed(self, result):
        self.assertNotEqual(result.code, 0, result)
        self.assertNotIn("Setup finished.", result.out)
        self.assertNotIn("Setup failed", "\n".join(result.out))
        self.assertEqual(len(e2e.agent_records("killed-caller")), 1 + self.kills, result)
        self.kills += 1

    @e2e.needs("Install-Delegated", "Remove-Agent")
    def test_install_killed_inside_its_installer_is_repaired_by_the_same_installer_and_removed(self):
        self.kills = 0
        url = self.server.base + "/"
        installer = self.configured(self.profile("elastic-agent"))

        # Killed before Elastic's installer made anything: the receipt is there already.
        self.kill_next_install("before-service")
        killed = run(installer, "--console")
        self.assert_killed(killed)
        self.assertEqual(receipt("elastic-agent"), {"agent_url": url, "mode": "enroll"})
        self.assertIsNone(service_state("Elastic Agent"))
        self.assertIsNone(self.removal_entry("elastic-agent"))

        self.needs_receipts_across_runs(killed)
        repair = run(installer, "--console")
        self.assert_lines(repair, 0, INSTALLED_LINE, "Setup finished.")
        self.assertEqual(len(e2e.agent_records("elastic-agent-install")), 2)
        self.assertEqual(e2e.wait_service_state("Elastic Agent", "RUNNING"), "RUNNING")
        removal = self.run_quiet_uninstall_string("elastic-agent")
        self.assertEqual((removal.code, removal.out), (0, []), removal)
        self.assertIsNone(service_state("Elastic Agent"))
        self.assertIsNone(self.removal_entry("elastic-agent"))

        # Killed once its service existed: the next run keeps the agent and adds the removal
        # entry that the killed run never got to.
        self.kill_next_install("after-service")
        killed = run(installer, "--console")
        self.assert_killed(killed)
        self.assertIsNotNone(service_state("Elastic Agent"))
        self.assertIsNone(self.removal_entry("elastic-agent"))
        (e2e.program_dir("elastic-agent") / "setup.exe").unlink(missing_ok=True)

        repair = run(installer, "--console")
        self.assertEqual(repair.out, ["Elastic Agent setup for Windows amd64.", ALREADY_LINE, RESTORED_ENTRY_LINE,
                                      "Setup finished."])
        self.assertEqual(len(e2e.agent_records("elastic-agent-install")), 3)
        self.assertTrue((e2e.program_dir("elastic-agent") / "setup.exe").exists())
        removal = self.run_quiet_uninstall_string("elastic-agent")
        self.assertEqual((removal.code, removal.out), (0, []), removal)
        self.assertEqual(len(e2e.agent_records("elastic-agent-uninstall")), 2)
        self.assertIsNone(service_state("Elastic Agent"))
        self.assertIsNone(self.removal_entry("elastic-agent"))

    @e2e.needs("Install-Delegated", "Remove-Agent")
    def test_removal_completes_once_the_agent_was_deleted_by_hand(self):
        installer = self.configured(self.profile("elastic-agent"))
        for service_kept in (False, True):
            with self.subTest(service_kept=service_kept):
                result = run(installer, "--console")
                self.assert_lines(result, 0, INSTALLED_LINE, "Setup finished.")
                self.needs_receipts_across_runs(result)
                self.assertEqual(e2e.wait_service_state("Elastic Agent", "RUNNING"), "RUNNING")
                if not service_kept:
                    e2e.wine("sc", "stop", "Elastic Agent")
                    e2e.wait_service_state("Elastic Agent", "STOPPED")
                    e2e.wine("sc", "delete", "Elastic Agent")
                shutil.rmtree(ELASTIC_EXE.parent)
                uninstalls = len(e2e.agent_records("elastic-agent-uninstall"))

                removal = run(e2e.program_dir("elastic-agent") / "setup.exe", "--uninstall", "elastic-agent", "--console")

                if service_kept:
                    line = (f"{WINDOWS_ELASTIC_EXE} is gone, so the agent's own uninstall command cannot run. "
                            "Deleting the Elastic Agent service instead.")
                else:
                    line = (f"Skipped the agent's own uninstall command: {WINDOWS_ELASTIC_EXE} and the Elastic Agent "
                            "service are already gone.")
                self.assert_lines(removal, 0, line, REMOVED_LINE, "Setup finished.")
                self.assertEqual(len(e2e.agent_records("elastic-agent-uninstall")), uninstalls)
                self.assertIsNone(service_state("Elastic Agent"))
                self.assertIsNone(self.removal_entry("elastic-agent"))
                self.assertEqual([path.name for path in e2e.program_dir("elastic-agent").iterdir()], ["setup.exe"])


class VellumcrestAgent(MachineTest):
    def run_quiet_removal(self, env):
        """The removal entry's quiet command, with the environment that tells the stand-in
        runner where to record."""
        command = self.removal_entry("vellumcrest-agent")["QuietUninstallString"][1]
        return e2e.Run(e2e.winetest.run(e2e.program_dir("vellumcrest-agent") / "setup.exe",
                                        *command.split('" ', 1)[1].split(" "), env=env))

    def records(self):
        path = self.dir / "runner-record.txt"
        return [json.loads(line) for line in path.read_text().splitlines()] if path.exists() else []

    @e2e.needs("Install-Delegated", "Remove-Agent")
    def test_install_repair_quiet_removal_reinstall_and_purge(self):
        # The development stand-in runner records its calls; it creates no service of its own.
        env = dict(e2e.os.environ, VELLUMCREST_STANDIN_RECORD=windows_path(self.dir / "runner-record.txt"))
        installer = self.configured(self.profile("vellumcrest-agent"))
        url = self.server.base + "/"
        result = run(installer, "--console", env=env)
        self.assert_lines(result, 0, "Vellumcrest Agent setup for Windows amd64.", "development stand-in runner: install recorded; no service was changed",
                          INSTALLED_LINE, "Setup finished.")
        runner = e2e.program_dir("vellumcrest-agent") / "vellumcrest-agent.exe"
        self.assertEqual(runner.read_bytes(), e2e.winetest.RUNNER_IMAGE.read_bytes())
        self.assertTrue(url.startswith("https://"), url)
        self.assertEqual(self.records(), [{"command": "install", "server_url": url,
                                           "token_length": len(ENROLLMENT_TOKEN), "token_prefix_ok": True}])
        self.assertEqual(receipt("vellumcrest-agent"), {"agent_url": url, "mode": "enroll"})
        self.assertEqual(self.removal_entry("vellumcrest-agent")["DisplayVersion"], ("REG_SZ", "1.0.0-rc.9"))

        self.needs_receipts_across_runs(result)
        # Without the runner's service the installer runs its install command again.
        repair = run(installer, "--console", env=env)
        self.assert_lines(repair, 0, INSTALLED_LINE, "Setup finished.")
        self.assertEqual([record["command"] for record in self.records()], ["install", "install"])

        command = self.removal_entry("vellumcrest-agent")["QuietUninstallString"][1]
        self.assertTrue(command.endswith('setup.exe" --uninstall vellumcrest-agent --quiet'), command)
        removal = self.run_quiet_removal(env)
        self.assertEqual((removal.code, removal.out), (0, []), removal)
        self.assertEqual(self.records()[-1], {"command": "uninstall", "purge": False})
        self.assertEqual([path.name for path in e2e.program_dir("vellumcrest-agent").iterdir()], ["setup.exe"])
        self.assertIsNone(self.removal_entry("vellumcrest-agent"))

        run(installer, "--console", env=env)
        purge = run(e2e.program_dir("vellumcrest-agent") / "setup.exe", "--uninstall", "vellumcrest-agent", "--purge",
                    "--console", env=env)
        self.assert_lines(purge, 0, REMOVED_LINE, "Setup finished.")
        self.assertEqual(self.records()[-1], {"command": "uninstall", "purge": True})
        self.assertFalse(e2e.data_dir("vellumcrest-agent").exists())

    @e2e.needs("Install-Delegated", "Remove-Agent")
    def test_signed_template_installs_and_removes_like_an_unsigned_one(self):
        signed = self.signed_template()
        env = dict(e2e.os.environ, VELLUMCREST_STANDIN_RECORD=windows_path(self.dir / "runner-record.txt"))
        installer = self.configured(self.profile("vellumcrest-agent"), template=signed)
        result = run(installer, "--console", env=env)
        self.assert_lines(result, 0, "Vellumcrest Agent setup for Windows amd64.", INSTALLED_LINE, "Setup finished.")
        self.assertEqual([record["command"] for record in self.records()], ["install"])

        # The removal copy comes from the signed installer: its tag lies in the signature.
        removal = self.run_quiet_removal(env)
        self.assertEqual((removal.code, removal.out), (0, []), removal)
        self.assertEqual(self.records()[-1], {"command": "uninstall", "purge": False})
        self.assertIsNone(self.removal_entry("vellumcrest-agent"))

    def signed_template(self):
        """The test bootstrapper signed by the release tool with throwaway test credentials."""
        root = pathlib.Path(__file__).resolve().parents[3]
        vc_tag = BIN.parent.parent / "native" / "bin" / "vc-tag"
        if not vc_tag.exists():
            self.skipTest("the release signing tool needs the native vc-tag (cmake --build --preset native)")
        module = importlib.util.spec_from_file_location("sign_template_test", root / "tools/release/sign_template_test.py")
        credentials = importlib.util.module_from_spec(module)
        module.loader.exec_module(credentials)
        folder = pathlib.Path(tempfile.mkdtemp(prefix="credentials-", dir=self.dir))
        credentials.make_credentials(str(folder))
        signed = self.dir / "vellumcrest-setup-signed.exe"
        signing = subprocess.run(
            [str(root / "tools/release/sign-template"), "--template", str(e2e.SETUP), "--output", str(signed),
             "--certificate", str(folder / "signer.pem"), "--key", str(folder / "signer.key"),
             "--chain", str(folder / "intermediate.pem"), "--ca-file", str(folder / "ca.pem"), "--vc-tag", str(vc_tag)],
            capture_output=True, timeout=120)
        self.assertEqual(signing.returncode, 0, signing.stderr)
        return signed


if __name__ == "__main__":
    unittest.main()
