"""What the end-to-end tests share: the prefix with PowerShell 7 for Windows, the test
bootstrappers, the fake server, and ways to read back what a run left on the machine (output
lines, registry values, files, services, scheduled tasks, what the fake agents recorded).

Every test starts from a clean machine: reset_machine() removes what any earlier run installed."""

import json
import os
import pathlib
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import certificates
import winetest
from fake_server import Answer, FakeServer
from winetest import BIN, STATE

E2E = pathlib.Path(os.environ["VC_E2E"])
PORT = int(os.environ["VC_E2E_PORT"])
PRODUCT_SETUP = BIN / "vellumcrest-setup.exe"
SETUP = E2E / "vellumcrest-setup-e2e.exe"
SETUP_NEXT = E2E / "vellumcrest-setup-e2e-next.exe"
# Its Telegraf archive holds an entry that climbs out of the staging folder.
SETUP_CLIMBING = E2E / "vellumcrest-setup-e2e-climbing.exe"
FAKE_AGENT = E2E / "vc-fake-agent.exe"
VC_TAG = BIN / "vc-tag.exe"
JOINED_SCRIPT = BIN.parent / "script/install.ps1"
CATALOG = json.loads((E2E / "e2e.json").read_text())
NEXT_CATALOG = json.loads((E2E / "e2e-next.json").read_text())
CLIMBING_CATALOG = json.loads((E2E / "e2e-climbing.json").read_text())

DRIVE = STATE / "prefix/drive_c"
PROGRAM_FILES = DRIVE / "Program Files"
PROGRAM_DATA = DRIVE / "ProgramData"
TEST_STATE = PROGRAM_DATA / "VellumcrestTest"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
SERVICES_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services"
KINDS = ("telegraf", "vector", "elastic-agent", "vellumcrest-agent", "alloy")
SERVICES = {"telegraf": "vellumcrest-telegraf", "vector": "vector", "elastic-agent": "Elastic Agent",
            "vellumcrest-agent": "vellumcrest-agent", "alloy": "Alloy"}
LABELS = {"telegraf": "Telegraf", "vector": "Vector", "elastic-agent": "Elastic Agent",
          "vellumcrest-agent": "Vellumcrest Agent", "alloy": "Alloy"}
ENROLLMENT_TOKEN = "vce_e2eEnrollment0123456789"
RETRY_LINE = "Correct the problem and run the same installer again. Existing enrollment state is retained."
# The certificates live and die with the prefix that trusts their CA.
TLS = certificates.TestCertificates(STATE / "prefix" / "vellumcrest-test-tls")
ROOT_STORE_KEY = r"HKLM\SOFTWARE\Microsoft\SystemCertificates\Root\Certificates"
NOT_AVAILABLE = "is not available in this version of the setup program."


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def program_dir(agent):
    return PROGRAM_FILES / "Vellumcrest" / agent


def data_dir(agent):
    return PROGRAM_DATA / "Vellumcrest" / agent


def windows_program_dir(agent):
    return "C:\\Program Files\\Vellumcrest\\" + agent


# --- what the embedded script can do yet ---------------------------------------------------

def _function_body(script, name):
    match = re.search(r"^function " + re.escape(name) + r"\b.*?(?=^function |\Z)", script, re.M | re.S)
    return match.group(0) if match else ""


def missing_script_parts(*functions):
    """The script functions among FUNCTIONS that this build still carries only as a placeholder;
    and "PowerShell 7 support" while the frame cannot run under PowerShell 7."""
    script = JOINED_SCRIPT.read_text(encoding="utf-8")
    missing = [name for name in functions if NOT_AVAILABLE in _function_body(script, name)]
    if "(New-Object System.IO.DirectoryInfo -ArgumentList $Path).SetAccessControl(" in script:
        missing.insert(0, "the frame under PowerShell 7 (DirectoryInfo.SetAccessControl)")
    return missing


def needs(*functions):
    """Skips a test until the script parts it drives are in the build."""
    missing = missing_script_parts(*functions)
    return unittest.skipIf(bool(missing), "waits for the install script's " + ", ".join(missing))


# --- running programs in the prefix --------------------------------------------------------

# Wine 8 keeps no owner for a file: every item reads as owned by the account that asks, even a
# folder just created for Administrators. The frame tells such a volume by a probe folder and then
# keeps the data folders of the run's own account, so receipts survive from one run to the next.
# Should a run still move a data folder aside as another account's, those lines are kept apart
# from the rest of the output, and a test that needs a receipt from an earlier run stops there.
SET_ASIDE = re.compile(r"^(Moved .* aside to .*\.foreign\.|Left .*\.(foreign|probe) in place: .*)$")
# PowerShell 7's Set-Service also writes the delayed-start setting, which Wine's service manager
# rejects ("Invalid level"): changing an existing service's start type fails under Wine, so a
# repair or upgrade of a collector fails there and restores the previous service command.
NO_DELAYED_START_UNDER_WINE = "cannot be configured due to the following error: Invalid level."
NO_OWNERS_UNDER_WINE = "the run moved its data folders aside as another account's: receipts did not survive between runs"


class Run:
    def __init__(self, completed):
        self.code = completed.returncode
        lines = completed.stdout.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        self.set_aside = [line for line in lines if SET_ASIDE.match(line)]
        self.out = [line for line in lines if not SET_ASIDE.match(line)]
        # Wine's own diagnostics ("wine: ...") share the stream; they are not the program's.
        errors = completed.stderr.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        self.err = [line for line in errors if not line.startswith("wine: ")]

    def __repr__(self):
        return f"exit {self.code}\nstdout:\n" + "\n".join(self.out) + "\nstderr:\n" + "\n".join(self.err)


# Where the development stand-in runner records its calls when its caller's variables do not
# reach it (the setup program passes none on): the file this one names.
RUNNER_RECORD_POINTER = PROGRAM_DATA / "standin-runner-record.path"


def run(program, *args, timeout=180, env=None):
    record = (env or {}).get("VELLUMCREST_STANDIN_RECORD")
    if record:
        RUNNER_RECORD_POINTER.write_text(record + "\n", encoding="utf-8")
    return Run(winetest.run(program, *args, timeout=timeout, env=env))


def wine(*args, timeout=60):
    """A Wine built-in program (reg, sc, cmd); its output as text."""
    completed = winetest.run(*args, timeout=timeout)
    return completed.returncode, completed.stdout.decode("utf-8", "replace").replace("\r\n", "\n")


def reg_values(key):
    """The values of a registry key as {name: (type, data)}, or None when the key is absent."""
    code, out = wine("reg", "query", key)
    if code != 0:
        return None
    values = {}
    for line in out.splitlines():
        match = re.match(r"^    (.*?)    (REG_[A-Z_]+)    ?(.*)$", line)
        if match:
            values[match.group(1)] = (match.group(2), match.group(3))
    return values


def service_state(name):
    """RUNNING, STOPPED, START_PENDING ..., or None when there is no such service."""
    code, out = wine("sc", "query", name)
    match = re.search(r"STATE\s*:\s*\d+\s+(\w+)", out)
    return match.group(1) if code == 0 and match else None


def wait_service_state(name, state, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        current = service_state(name)
        if current == state or time.monotonic() > deadline:
            return current
        time.sleep(0.25)


def wait_service_state_not(name, state, seconds):
    deadline = time.monotonic() + seconds
    while True:
        current = service_state(name)
        if current != state or time.monotonic() > deadline:
            return current
        time.sleep(0.25)


def image_path(service):
    values = reg_values(SERVICES_KEY + "\\" + service)
    return values["ImagePath"][1] if values and "ImagePath" in values else None


def setup_log(agent):
    path = data_dir(agent) / "setup.log"
    return path.read_bytes().decode("utf-8", "replace") if path.exists() else ""


def receipt(agent):
    path = data_dir(agent) / "installation.json"
    return json.loads(path.read_bytes()) if path.exists() else None


def registered_tasks(task_folder="Vellumcrest"):
    """The tasks of a task folder by name: the product's own by default, "" for the root folder."""
    folder = TEST_STATE / "tasks" / task_folder if task_folder else TEST_STATE / "tasks"
    return {path.stem: json.loads(path.read_text(encoding="utf-8-sig")) for path in folder.glob("*.json")} if folder.exists() else {}


def module_calls(command=None):
    path = TEST_STATE / "calls.jsonl"
    calls = [json.loads(line) for line in path.read_text(encoding="utf-8-sig").splitlines() if line] if path.exists() else []
    return [call for call in calls if command is None or call["command"] == command]


def agent_records(event=None):
    path = TEST_STATE / "agents.jsonl"
    records = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines() if line] if path.exists() else []
    return [record for record in records if event is None or record["event"] == event]


def reset_machine():
    """Removes everything an earlier run may have installed: services, removal entries, Alloy's
    key, the runs' outcome keys, event log sources, program and data folders, and the records of
    the test modules."""
    RUNNER_RECORD_POINTER.unlink(missing_ok=True)
    present = [name for name in SERVICES.values() if service_state(name) is not None]
    for name in present:
        # A service still starting takes no stop: let the start end first.
        wait_service_state_not(name, "START_PENDING", 60)
        wine("sc", "stop", name)
    for name in present:
        wait_service_state(name, "STOPPED", 60)
        wine("sc", "delete", name)
    # The service manager removes a deleted service once its process has ended and the last
    # handle to it is closed, which on a loaded machine can come a while after sc returns.
    for name in present:
        wait_service_state(name, None, 60)
    keys = [f"{UNINSTALL_KEY}\\Vellumcrest-{agent}" for agent in KINDS]
    keys += [r"HKLM\SOFTWARE\GrafanaLabs", r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\vellumcrest-telegraf",
             r"HKLM\SOFTWARE\Vellumcrest", r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Vellumcrest Setup"]
    deletions = STATE / "reset.reg"
    deletions.write_text("REGEDIT4\r\n\r\n" + "".join(
        "[-" + key.replace("HKLM", "HKEY_LOCAL_MACHINE", 1) + "]\r\n" for key in keys))
    wine("regedit", "/S", windows_path(deletions))
    for folder in (PROGRAM_FILES / "Vellumcrest", PROGRAM_DATA / "Vellumcrest", PROGRAM_FILES / "GrafanaLabs",
                   PROGRAM_FILES / "Elastic", TEST_STATE):
        shutil.rmtree(folder, ignore_errors=True)
    still = [name for name in SERVICES.values() if service_state(name) is not None]
    if still:
        raise AssertionError(f"services left over from an earlier test: {still}")


def install_sc_shim():
    """Wine's sc.exe knows no "failureflag": the shim takes its place and hands every other
    command to it (as sc-wine.exe). Once per prefix."""
    system = DRIVE / "windows/system32"
    if not (system / "sc-wine.exe").exists():
        shutil.copyfile(system / "sc.exe", system / "sc-wine.exe")
        shutil.copyfile(E2E / "vc-sc-shim.exe", system / "sc.exe")
        # Wine prefers its built-in sc.exe to the file unless told otherwise.
        wine("reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", "sc.exe", "/d", "native", "/f")


def trust_test_ca():
    """The machine trusts the test CA, and not the second one. The test CA goes into the
    machine's Root store once per prefix, written where the store keeps it: under its SHA-1
    thumbprint, serialised as its one property (32, the encoded certificate). That is the key
    X509Store.Add writes; PowerShell itself, started from outside Wine, fails in its console
    host and ends without running a command."""
    TLS.ensure()
    trusted = ROOT_STORE_KEY + "\\" + TLS.sha1_thumbprint(TLS.ca)
    if reg_values(trusted) is None:
        der = TLS.der(TLS.ca)
        blob = struct.pack("<III", 32, 1, len(der)) + der
        addition = STATE / "trust-test-ca.reg"
        addition.write_text("REGEDIT4\r\n\r\n[" + trusted.replace("HKLM", "HKEY_LOCAL_MACHINE", 1) + "]\r\n"
                            + '"Blob"=hex:' + ",".join(f"{byte:02x}" for byte in blob) + "\r\n")
        wine("regedit", "/S", windows_path(addition))
        if reg_values(trusted) is None:
            raise AssertionError("the test CA could not be added to the machine's Root store")
    if reg_values(ROOT_STORE_KEY + "\\" + TLS.sha1_thumbprint(TLS.untrusted_ca)) is not None:
        raise AssertionError("the machine trusts the second test CA")


class MachineTest(unittest.TestCase):
    """A clean machine, a folder of its own, and a fake server for each test, which serves HTTPS
    with the trusted test certificate (and plain HTTP on the same port)."""

    @classmethod
    def setUpClass(cls):
        install_sc_shim()
        trust_test_ca()

    def setUp(self):
        reset_machine()
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="vc-e2e-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.server = FakeServer(PORT, E2E / "payloads", certificates=TLS).start()
        self.addCleanup(self.server.stop)
        self.addCleanup(winetest.end_program, self.dir)

    def profile(self, agent, mode="enroll", token=ENROLLMENT_TOKEN):
        return {"format": 1, "agent": agent, "mode": mode, "agent_url": self.server.base + "/", "enrollment_token": token}

    def configured(self, profile, template=SETUP, name=None):
        """A configured installer: the template with PROFILE in its tag."""
        profile_file = self.dir / "profile.json"
        profile_file.write_text(json.dumps(profile))
        installer = self.dir / (name or f"{profile['agent']}-{template.stem}.exe")
        stamped = run(VC_TAG, "stamp", windows_path(template), "--profile", windows_path(profile_file),
                      "-o", windows_path(installer))
        self.assertEqual(stamped.code, 0, stamped)
        return installer

    def assert_lines(self, result, expected_code, *lines):
        """The run ended with EXPECTED_CODE and wrote LINES in this order (others may lie between)."""
        self.assertEqual(result.code, expected_code, result)
        position = 0
        for line in lines:
            try:
                position = result.out.index(line, position) + 1
            except ValueError:
                self.fail(f"missing line {line!r} after position {position}\n{result!r}")

    def needs_receipts_across_runs(self, first_run):
        """Ends the test here, as skipped, when the run moved its data folders aside (see
        SET_ASIDE): what follows would need the receipt that run wrote."""
        if first_run.set_aside:
            self.skipTest(NO_OWNERS_UNDER_WINE)

    def removal_entry(self, agent):
        return reg_values(f"{UNINSTALL_KEY}\\Vellumcrest-{agent}")

    def run_quiet_uninstall_string(self, agent):
        """Runs the removal entry's QuietUninstallString as a deployment tool would."""
        command = self.removal_entry(agent)["QuietUninstallString"][1]
        match = re.fullmatch(r'"([^"]+)" (.*)', command)
        self.assertIsNotNone(match, command)
        return run(match.group(1), *match.group(2).split(" "))
