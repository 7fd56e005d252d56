"""The elevated run takes nothing from its caller's side: started with the folder, module and
temporary-folder variables pointing into a user's folder, a user's own variables, a module cache
path, a runtime setting and a user folder on PATH, from another working folder and through a
folder link, the script's PowerShell still gets the system's folders and nothing else of the
caller's, System32 as its working folder, a process-only Bypass policy, a temporary folder of the
run's own and a bootstrapper path without the link, and the agents land in the machine's real
folders."""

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

    # A user's own variable, Windows PowerShell's module cache, a runtime setting.
    USERS_OWN = (("VC_USERS_OWN", "mine"), ("PSModuleAnalysisCachePath", "cache"), ("COMPlus_ETWEnabled", "0"))

    def install(self, agent, through_link=False):
        """The configured installer started by a caller whose environment points the folders
        into a user's folder and carries variables of the user's, from another working folder;
        with through_link, by a path that goes through a folder link."""
        installer = self.configured(self.profile(agent))
        self.installer_name = installer.name
        if through_link:
            link = self.dir / "linked"
            link.symlink_to(installer.parent, target_is_directory=True)
            installer = link / installer.name
        lines = ["@echo off"] + [f'set "{name}={windows_path(self.user / folder)}"' for name, folder in self.REDIRECTED]
        lines += [f'set "{name}={value}"' for name, value in self.USERS_OWN]
        lines += [f'echo %PATH%>"{windows_path(self.dir / "caller-path.txt")}"']
        lines += [f"cd /d {windows_path(self.elsewhere)}", f'"{windows_path(installer)}" --console', "exit /b %ERRORLEVEL%"]
        caller = self.dir / "caller.cmd"
        caller.write_text("\r\n".join(lines) + "\r\n")
        # Wine puts WINEPATH's folders on the PATH of the caller.
        env = dict(self.env, WINEPATH=windows_path(self.user / "bin"))
        return run("cmd", "/c", windows_path(caller), env=env)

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
        result = self.install("telegraf", through_link=True)
        self.assert_lines(result, 0, "Telegraf setup for Windows amd64.", "Setup finished.")
        # Recorded by the stand-in task module when the script registers its tasks.
        context = json.loads((e2e.TEST_STATE / "context.json").read_text(encoding="utf-8-sig"))
        self.assertEqual(context["working_directory"].lower(), "c:\\windows\\system32")
        self.assertEqual(context["execution_policy"], "Bypass")
        self.assertEqual((context["ProgramFiles"], context["ProgramData"]), ("C:\\Program Files", "C:\\ProgramData"))
        # A folder of the run's own in the kind's protected data folder, gone once the run ended.
        temp = context["TEMP"].lower()
        self.assertEqual(context["TMP"].lower(), temp)
        self.assertTrue(temp.startswith("c:\\programdata\\vellumcrest\\telegraf\\setup-temp-"), temp)
        self.assertEqual(list(e2e.data_dir("telegraf").glob("setup-temp-*")), [])
        environment = {name.upper(): value for name, value in context["environment"].items()}
        for name, _ in self.USERS_OWN:
            self.assertNotIn(name.upper(), environment)
        # The caller had the user's folder on its PATH; PowerShell 7 puts its own folder first
        # when it starts, Windows PowerShell does not.
        self.assertIn(windows_path(self.user / "bin").lower(), (self.dir / "caller-path.txt").read_text().lower())
        path = [folder.lower() for folder in environment["PATH"].split(";") if folder.lower() != "c:\\program files\\powershell\\7"]
        self.assertEqual(path, ["c:\\windows\\system32", "c:\\windows", "c:\\windows\\system32\\wbem",
                                "c:\\windows\\system32\\windowspowershell\\v1.0"])
        # A copy of the installer in a folder of the run's own, gone once the run ended; the
        # profile folders of the account the run executes as, not the caller's.
        setup_exe = environment["VELLUMCREST_SETUP_EXE"].lower()
        self.assertTrue(setup_exe.startswith("c:\\program files\\vellumcrest\\setup-run-"), setup_exe)
        self.assertTrue(setup_exe.endswith("\\vellumcrest-setup.exe"), setup_exe)
        self.assertEqual(list((e2e.program_dir("telegraf").parent).glob("setup-run-*")), [])
        for name in ("USERPROFILE", "APPDATA", "LOCALAPPDATA"):
            self.assertTrue(environment[name].lower().startswith("c:\\users\\"), (name, environment[name]))
        # The run protected its task folder before it registered a task.
        self.assertTrue(e2e.module_calls("Protect-TaskFolder"))
        modules = context["PSModulePath"].lower().split(";")
        self.assertIn("c:\\windows\\system32\\windowspowershell\\v1.0\\modules", modules)
        self.assertFalse([folder for folder in modules if "user" in folder and "z:" in folder], modules)
        self.assertTrue((e2e.program_dir("telegraf") / "setup.exe").is_file())
        self.assert_nothing_in_user_folders()


if __name__ == "__main__":
    unittest.main()
