"""The script host under Wine: how powershell.exe is started, what it receives on its standard
input, and how its output lines and exit code come back as progress events.

A recording stand-in (vc-powershell-standin.exe) takes the place of powershell.exe at the
prefix's own system root; the probe (vc-script-host-probe.exe) runs the setup worker on a fixed
request and prints the events it receives."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time
import unittest

import winetest
from winetest import BIN, STATE

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PROBE = BIN / "vc-script-host-probe.exe"
STANDIN = BIN / "vc-powershell-standin.exe"
POWERSHELL = STATE / "prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
BOOTSTRAP = ("if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') { 'Setup failed: Windows PowerShell "
             "runs in ' + $ExecutionContext.SessionState.LanguageMode + ' mode on this machine (application control); "
             "setup needs FullLanguage.'; exit 24 }; "
             "[Console]::InputEncoding = New-Object Text.UTF8Encoding($false); $envelope = "
             "[Console]::In.ReadToEnd() | ConvertFrom-Json; & ([ScriptBlock]::Create($envelope.script)) "
             "$envelope.request")
ARGUMENTS = ["-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-OutputFormat", "Text",
             "-Command", BOOTSTRAP]
SETUP_EXE = "VELLUMCREST_SETUP_EXE"
# PowerShell's environment is an allow-list: runtime settings, hooks and a user's own variables
# stay out.
CLR_CODE_LOADING = {"COR_ENABLE_PROFILING": "1", "COR_PROFILER": "{B4C89B0F-9908-4F73-9F59-0D77C5A06874}",
                    "COR_PROFILER_PATH_64": "C:\\users\\profiler.dll", "CORECLR_ENABLE_PROFILING": "1",
                    "DOTNET_STARTUP_HOOKS": "C:\\users\\hook.dll", "COMPlus_GCName": "gc.dll"}
CLR_SETTINGS = {"DOTNET_EnableWriteXorExecute": "0", "COMPlus_gcServer": "0", "COMPlus_ETWEnabled": "0",
                "PSModuleAnalysisCachePath": "C:\\users\\cache"}
# Besides the folders: what PowerShell gets set, and what it inherits as it is. Wine's child
# start-up adds entries of its own (WINE...).
SET_OR_INHERITED = {"SYSTEMDRIVE", "COMSPEC", "PATH", "PATHEXT", "USERPROFILE", "APPDATA", "LOCALAPPDATA", "OS",
                    "PROCESSOR_ARCHITECTURE",
                    "PROCESSOR_IDENTIFIER", "PROCESSOR_LEVEL", "PROCESSOR_REVISION", "NUMBER_OF_PROCESSORS",
                    "COMPUTERNAME"}
# PowerShell gets the system's own folders whatever the caller's environment says (letter case
# as Wine reports its system folders aside).
SYSTEM_FOLDERS = {
    "SystemRoot": "C:\\windows", "windir": "C:\\windows",
    "ProgramFiles": "C:\\Program Files", "ProgramW6432": "C:\\Program Files",
    "ProgramFiles(x86)": "C:\\Program Files (x86)",
    "CommonProgramFiles": "C:\\Program Files\\Common Files", "CommonProgramW6432": "C:\\Program Files\\Common Files",
    "CommonProgramFiles(x86)": "C:\\Program Files (x86)\\Common Files",
    "ProgramData": "C:\\ProgramData", "ALLUSERSPROFILE": "C:\\ProgramData",
    "PSModulePath": "C:\\windows\\system32\\WindowsPowerShell\\v1.0\\Modules",
    "TEMP": "C:\\windows\\Temp", "TMP": "C:\\windows\\Temp"}

# The requests the probe builds, by its argument.
PROFILE = {"format": 1, "agent": "vector", "mode": "enroll", "agent_url": "https://vc.example/agent/",
           "enrollment_token": "vcet_wine_token_0123"}
REQUESTS = {
    "install": {"action": "install", "agent": "vector", "profile": PROFILE},
    "uninstall": {"action": "uninstall", "agent": "telegraf", "purge": False},
    "uninstall-purge": {"action": "uninstall", "agent": "alloy", "purge": True},
    "activate": {"action": "activate", "agent": "telegraf"},
    "watch": {"action": "watch", "agent": "vector"},
}


def filled_script():
    """The script as the build filled it, which the executable sends as it is."""
    text = (BIN.parent / "script/install.ps1").read_bytes().decode("utf-8")
    catalog = (SOURCE / "vellumcrest-setup/script/payloads.json").read_bytes().decode("utf-8")
    assert "'" + catalog + "'" in text and "'x86_64'" in text and "'1.0.0-rc.9'" in text
    return text


def expected_envelope(request):
    # Python's writer follows the same rules: sorted names, compact, lower-case \u00xx escapes,
    # the solidus and non-ASCII characters unescaped.
    envelope = {"request": request, "script": filled_script()}
    return json.dumps(envelope, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def without(entries, name):
    return [entry for entry in entries if entry.split("=", 1)[0].upper() != name]


def value_of(entries, name):
    values = [entry.split("=", 1)[1] for entry in entries if entry.split("=", 1)[0].upper() == name]
    return values[0] if len(values) == 1 else values


class Run:
    """One probe run: what the probe printed and what the stand-in recorded."""

    def __init__(self, records, folder):
        self.exe = records[0]["exe"]
        self.environment = records[1]["environment"]
        self.events = records[2:]
        self.lines = [event["line"] for event in self.events if "line" in event]
        record = folder / "record.json"
        self.standin = json.loads(record.read_bytes()) if record.exists() else None
        stdin = folder / "stdin.bin"
        self.stdin = stdin.read_bytes() if stdin.exists() else None


class ScriptHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The prefix is shared with the other Wine tests: keep its own powershell.exe to restore.
        cls.original = POWERSHELL.read_bytes() if POWERSHELL.exists() else None
        POWERSHELL.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(STANDIN, POWERSHELL)

    @classmethod
    def tearDownClass(cls):
        if cls.original is None:
            POWERSHELL.unlink(missing_ok=True)
        else:
            POWERSHELL.write_bytes(cls.original)

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="vc-script-host-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def run_probe(self, request="watch", stdout=b"", stderr=b"", exit_code=0, extra_env=None):
        env = dict(os.environ)
        env.update({
            "VC_STANDIN_RECORD": windows_path(self.folder),
            "VC_STANDIN_EXIT": str(exit_code),
            SETUP_EXE: "C:\\stale\\setup.exe",
            "VC_SCRIPT_HOST_MARK": "kept \u00e4 as is",
        })
        env.update(extra_env or {})
        for name, data in (("VC_STANDIN_STDOUT", stdout), ("VC_STANDIN_STDERR", stderr)):
            if data:
                (self.folder / name).write_bytes(data)
                env[name] = windows_path(self.folder / name)
        # Standard error goes to a file: a process the stand-in leaves behind inherits Wine's own
        # standard error, and a pipe would stay open for as long as that process lives.
        winetest.write_standin_settings(env)
        with open(self.folder / "wine-stderr", "wb") as wine_stderr:
            result = subprocess.run(winetest.wine_command(PROBE, request), stdout=subprocess.PIPE, stderr=wine_stderr,
                                    env=env, timeout=120)
        records = [json.loads(line) for line in result.stdout.decode("utf-8").splitlines()]
        if len(records) < 3:
            wine_said = (self.folder / "wine-stderr").read_bytes().decode("utf-8", "replace")
            self.fail(f"the probe ended with code {result.returncode} after printing {records}; Wine said:\n{wine_said}")
        run = Run(records, self.folder)
        self.assertEqual(list(run.events[-1]), ["finished"], run.events)
        # The probe ends with the code of Finished; Wine hands Linux its low 8 bits.
        self.assertEqual(result.returncode, run.events[-1]["finished"] & 0xFF)
        return run

    def test_powershell_is_started_with_the_fixed_command_line_and_environment(self):
        # A module folder of the user's: of the caller's folder variables, Wine lets this one
        # through to the probe (it sets the others itself).
        user_modules = {"PSModulePath": "Z:\\home\\user\\Modules"}
        run = self.run_probe(extra_env={**CLR_CODE_LOADING, **CLR_SETTINGS, **user_modules})
        standin = run.standin
        self.assertEqual(standin["arguments"][1:], ARGUMENTS)
        self.assertEqual(len(standin["arguments"][9]), 431)
        self.assertEqual(standin["working_directory"].lower(), "c:\\windows\\system32")
        self.assertEqual(value_of(run.environment, "PSMODULEPATH"), user_modules["PSModulePath"])
        for name, value in SYSTEM_FOLDERS.items():
            self.assertEqual(value_of(standin["environment"], name.upper()).lower(), value.lower(), name)
        self.assertTrue(standin["command_line"].endswith(' -Command "' + BOOTSTRAP + '"'))
        self.assertEqual(standin["module"].lower(),
                         "c:\\windows\\system32\\windowspowershell\\v1.0\\powershell.exe")
        self.assertFalse(standin["console_window"], "started with a console window")
        # A watch calls nothing back: no path to call, not even the caller's.
        self.assertEqual(value_of(standin["environment"], SETUP_EXE), [])
        self.assertEqual(value_of(run.environment, SETUP_EXE), "C:\\stale\\setup.exe")
        for name in ("USERPROFILE", "APPDATA", "LOCALAPPDATA"):
            self.assertTrue(value_of(standin["environment"], name).lower().startswith("c:\\users\\"), name)
        allowed = {name.upper() for name in SYSTEM_FOLDERS} | SET_OR_INHERITED
        names = [entry.split("=", 1)[0].upper() for entry in standin["environment"] if not entry.startswith("=")]
        self.assertEqual([name for name in names if name not in allowed and not name.startswith("WINE")], [])
        self.assertEqual(value_of(standin["environment"], "COMSPEC").lower(), "c:\\windows\\system32\\cmd.exe")
        self.assertEqual(value_of(standin["environment"], "PATH").lower().split(";")[0], "c:\\windows\\system32")
        self.assertEqual(value_of(standin["environment"], "NUMBER_OF_PROCESSORS"), value_of(run.environment, "NUMBER_OF_PROCESSORS"))

    def test_the_envelope_reaches_standard_input_byte_for_byte(self):
        for request, document in REQUESTS.items():
            with self.subTest(request=request):
                run = self.run_probe(request)
                if document["action"] == "install":
                    # An install also gets the folder of the started executable, as its final path
                    # in the system's own form, which no later reading can take for another name.
                    folder = json.loads(run.stdin)["request"]["installer_folder"]
                    self.assertEqual(folder.lower(), "\\\\?\\" + run.exe.rsplit("\\", 1)[0].lower())
                    document = dict(document, installer_folder=folder)
                self.assertEqual(run.stdin, expected_envelope(document))
                self.assertEqual(run.events, [{"finished": 0}])

    def test_lines_of_both_streams_and_the_exit_code_come_back(self):
        run = self.run_probe(stdout=b"one\r\ntwo\n\nthr\xc3\xa9e", stderr=b"e1\r\ne2\n", exit_code=3)
        self.assertEqual([line for line in run.lines if not line.startswith("e")], ["one", "two", "", "thr\u00e9e"])
        self.assertEqual([line for line in run.lines if line.startswith("e")], ["e1", "e2"])
        self.assertEqual(run.events[-1], {"finished": 3})

    def test_bytes_that_are_not_utf8_are_replaced_and_reading_goes_on(self):
        run = self.run_probe(stdout=b"ok\n\xffbad\nkept\n", stderr=b"e1\n\x84e2\n", exit_code=1)
        self.assertEqual([line for line in run.lines if not line.startswith(("e", "\ufffde"))],
                         ["ok", "\ufffdbad", "kept"])
        self.assertEqual([line for line in run.lines if line.startswith(("e", "\ufffde"))], ["e1", "\ufffde2"])
        self.assertEqual(run.events[-1], {"finished": 1})

    def test_a_powershell_that_ends_without_reading_its_input_is_heard_out(self):
        # As a PowerShell held to the constrained language does: one line and its own code,
        # whether or not the envelope's write failed first.
        line = b"Setup failed: Windows PowerShell runs in ConstrainedLanguage mode on this machine."
        run = self.run_probe("install", stdout=line + b"\r\n", exit_code=24, extra_env={"VC_STANDIN_UNREAD_INPUT": "1"})
        self.assertEqual(run.events, [{"line": line.decode()}, {"finished": 24}])

    def test_exit_codes_pass_through_with_all_their_bits(self):
        for code, finished in ((0, 0), (1, 1), (0xC0000005, -1073741819)):
            with self.subTest(code=code):
                self.assertEqual(self.run_probe(exit_code=code).events, [{"finished": finished}])

    def test_a_missing_powershell_is_one_failure_line_then_finished_one(self):
        POWERSHELL.unlink()
        try:
            run = self.run_probe()
        finally:
            shutil.copyfile(STANDIN, POWERSHELL)
        self.assertIsNone(run.standin)
        self.assertEqual(len(run.events), 2, run.events)
        self.assertRegex(run.events[0]["line"], r"^Setup failed: starting Windows PowerShell 5\.1: .+ \(os error 2\)$")
        self.assertEqual(run.events[1], {"finished": 1})

    def test_a_process_left_behind_holding_the_output_does_not_hold_up_the_end(self):
        release = self.folder / "release"
        self.addCleanup(release.write_text, "go")
        run = self.run_probe(stdout=b"before\r\n", exit_code=3, extra_env={"VC_STANDIN_LEAVE_BEHIND": "1"})
        # The run is over with what was read, while the process left behind still holds the pipes.
        self.assertTrue((self.folder / "left-behind-started").exists())
        self.assertFalse((self.folder / "left-behind-ended").exists())
        self.assertEqual(run.events, [{"line": "before"}, {"line": "held"}, {"finished": 3}])
        release.write_text("go")
        deadline = time.monotonic() + 30
        while not (self.folder / "left-behind-ended").exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue((self.folder / "left-behind-ended").exists())


if __name__ == "__main__":
    unittest.main()
