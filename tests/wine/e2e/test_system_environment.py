"""The elevated run takes nothing from its caller's side: started with the folder, module and
temporary-folder variables pointing into a user's folder and from another working folder, the
script's PowerShell still gets the system's folders, System32 as its working folder and a
process-only Bypass policy, and the agents land in the machine's real folders."""

import json
import os
import unittest

import e2e
from e2e import MachineTest, run, windows_path

INSTALLED_LINE = "Installed. Confirm enrollment and health in Fleet > Agents."


class RedirectedCaller(MachineTest):
    # Under Wine a process gets its own ProgramFiles and CommonProgramFiles whatever its parent
    # says, as it does SystemRoot; the other variables pass from parent to child as on Windows.
    REDIRECTED = (("ProgramFiles", "Program Files"), ("ProgramData", "ProgramData"), ("ALLUSERSPROFILE", "ProgramData"),
                  ("PSModulePath", "Modules"), ("TEMP", "Temp"), ("TMP", "Temp"))

    def setUp(self):
        super().setUp()
        self.user = self.dir / "user"
        self.elsewhere = self.dir / "elsewhere"
        for folder in (self.user, self.elsewhere):
            folder.mkdir()
        self.env = dict(os.environ, VELLUMCREST_STANDIN_RECORD=windows_path(self.dir / "runner-record.txt"))

    def install(self, agent):
        """The configured installer started by a caller whose environment points the folders
        into a user's folder, from another working folder."""
        installer = self.configured(self.profile(agent))
        lines = ["@echo off"] + [f'set "{name}={windows_path(self.user / folder)}"' for name, folder in self.REDIRECTED]
        lines += [f"cd /d {windows_path(self.elsewhere)}", f'"{windows_path(installer)}" --console', "exit /b %ERRORLEVEL%"]
        caller = self.dir / "caller.cmd"
        caller.write_text("\r\n".join(lines) + "\r\n")
        return run("cmd", "/c", windows_path(caller), env=self.env)

    def assert_nothing_in_user_folders(self):
        self.assertEqual([path for path in self.user.rglob("*")], [])
        self.assertEqual([path for path in self.elsewhere.rglob("*")], [])

    @e2e.needs("Install-Delegated")
    def test_our_agent_lands_in_the_real_program_files(self):
        result = self.install("vellumcrest-agent")
        self.assert_lines(result, 0, "Vellumcrest Agent setup for Windows amd64.", INSTALLED_LINE, "Setup finished.")
        self.assertTrue((e2e.program_dir("vellumcrest-agent") / "setup.exe").is_file())
        self.assertIsNotNone(e2e.receipt("vellumcrest-agent"))
        self.assert_nothing_in_user_folders()

    @e2e.needs("Install-Collector")
    def test_the_scripts_powershell_reports_the_systems_folders_and_policy(self):
        self.server.answer("POST", "/agent/v1/telegraf/enroll",
                           e2e.Answer(200, {"token": "vct_e2eEnvironment-0123", "instance_id": "telegraf-instance-1"}))
        self.server.answer("GET", "/agent/v1/telegraf/config", e2e.Answer(200, "[agent]\n"))
        result = self.install("telegraf")
        self.assert_lines(result, 0, "Telegraf setup for Windows amd64.", "Setup finished.")
        # Recorded by the stand-in task module when the script registers its tasks.
        context = json.loads((e2e.TEST_STATE / "context.json").read_text(encoding="utf-8-sig"))
        self.assertEqual(context["working_directory"].lower(), "c:\\windows\\system32")
        self.assertEqual(context["execution_policy"], "Bypass")
        self.assertEqual((context["ProgramFiles"], context["ProgramData"]), ("C:\\Program Files", "C:\\ProgramData"))
        self.assertEqual((context["TEMP"].lower(), context["TMP"].lower()), ("c:\\windows\\temp", "c:\\windows\\temp"))
        modules = context["PSModulePath"].lower().split(";")
        self.assertIn("c:\\windows\\system32\\windowspowershell\\v1.0\\modules", modules)
        self.assertFalse([folder for folder in modules if "user" in folder and "z:" in folder], modules)
        self.assertTrue((e2e.program_dir("telegraf") / "setup.exe").is_file())
        self.assert_nothing_in_user_folders()


if __name__ == "__main__":
    unittest.main()
