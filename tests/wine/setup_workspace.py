"""What the run-mode tests share: a folder per test, a recording stand-in for powershell.exe at
the prefix's system root, configured installers made with vc-tag, and message-box helpers."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import winetest
from winetest import BIN, CAPTION, SETUP, STATE

STANDIN = BIN / "vc-powershell-standin.exe"
POWERSHELL = STATE / "prefix/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
VC_TAG = BIN / "vc-tag.exe"
RUNNER = winetest.RUNNER_IMAGE
NOT_CONFIGURED = "installer template: installer is not configured; download it from the enrollment dialog"
TAG_BLOCK = 16409
PROFILE = {"format": 1, "agent": "vector", "mode": "enroll",
           "agent_url": "https://vellumcrest.example:8443/agents", "enrollment_token": "vce_wine0123456789"}


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Workspace(unittest.TestCase):
    """Each test gets a folder, a stand-in that records into it, and helpers to run setup."""

    @classmethod
    def setUpClass(cls):
        POWERSHELL.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(STANDIN, POWERSHELL)

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="vc-driver-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.record = self.dir / "record"
        self.record.mkdir()
        self.env = dict(os.environ, VC_STANDIN_RECORD=windows_path(self.record))
        winetest.end_program(SETUP)
        self.addCleanup(winetest.end_program, self.dir)
        self.addCleanup(winetest.end_program, SETUP)

    def standin_says(self, lines=(), exit_code=0):
        output = self.dir / "standin-stdout.txt"
        output.write_bytes(b"".join(line.encode() + b"\r\n" for line in lines))
        self.env["VC_STANDIN_STDOUT"] = windows_path(output)
        self.env["VC_STANDIN_EXIT"] = str(exit_code)

    def script_ran(self):
        return (self.record / "record.json").exists()

    def request_sent(self):
        stdin = (self.record / "stdin.bin").read_bytes()
        return json.loads(stdin)["request"]

    def run_setup(self, *args, program=SETUP):
        return winetest.run(program, *args, env=self.env)

    def configured_installer(self, profile=PROFILE, source=SETUP, name="configured.exe"):
        profile_file = self.dir / "profile.json"
        profile_file.write_text(json.dumps(profile))
        installer = self.dir / name
        stamp = winetest.run(VC_TAG, "stamp", windows_path(source), "--profile", windows_path(profile_file),
                             "-o", windows_path(installer))
        self.assertEqual(stamp.returncode, 0, stamp.stderr)
        return installer

    def signed_template(self):
        """The template signed with a throw-away certificate chain; a certificate added to the
        signature carries the empty tag area in the installer tag extension."""
        tag_area = b"VellumcrestSetup" + bytes(16384 - 16)
        (self.dir / "signer.ext").write_text(
            "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n")
        (self.dir / "tag.ext").write_text(
            "basicConstraints=CA:FALSE\n1.3.6.1.4.1.11129.2.1.999=DER:" + tag_area.hex() + "\n")
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        steps = [
            ["openssl", "req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Test-CA",
             "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign"],
            ["openssl", "req", *key, "-keyout", "signer.key", "-out", "signer.csr", "-subj", "/CN=Test-Signer"],
            ["openssl", "x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "2",
             "-days", "2", "-extfile", "signer.ext", "-out", "signer.pem"],
            ["openssl", "req", *key, "-keyout", "tag.key", "-out", "tag.csr", "-subj", "/CN=Installer-Tag"],
            ["openssl", "x509", "-req", "-in", "tag.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "3",
             "-days", "2", "-extfile", "tag.ext", "-out", "tag.pem"],
            ["osslsigncode", "sign", "-certs", "signer.pem", "-key", "signer.key", "-ac", "tag.pem", "-h", "sha256",
             "-in", str(SETUP), "-out", "signed-template.exe"],
        ]
        for step in steps:
            subprocess.run(step, cwd=self.dir, check=True, capture_output=True, timeout=60)
        return self.dir / "signed-template.exe"

    def message_box(self, process):
        """The message box the process shows, as the probe sees it."""
        box = winetest.show_window(CAPTION, "#32770")
        if box is None:
            _, windows = winetest.probe("list")
            process.kill()
            self.fail("no message box; windows:\n" + windows)
        self.assertFalse(box["owner"])
        return box

    def answer(self, process, button):
        self.assertTrue(winetest.press(CAPTION, button, "#32770"))
        return winetest.wait_exit(process)
