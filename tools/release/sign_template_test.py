"""Tests of sign-template: a made-up certificate chain and timestamp authority, a small PE image
with the unsigned tag block, and vc-tag and osslsigncode on the result.

Needs openssl, osslsigncode and a native vc-tag (VC_TAG, or build/native/bin/vc-tag)."""

import http.server
import os
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "sign-template")
VC_TAG = os.environ.get("VC_TAG") or os.path.join(HERE, "..", "..", "build", "native", "bin", "vc-tag")

TAG_AREA = b"VellumcrestSetup" + bytes(16384 - 16)
UNSIGNED_TRAILER = b"VellumcrestUnsignedSetup\x00"
PASSWORD = "release password 1"
PROFILE = (b'{"format":1,"agent":"vector","mode":"enroll","agent_url":"https://vc.example.com/agents",'
           b'"enrollment_token":"vce_0123456789abcdef"}')
KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def small_template():
    """A PE32+ executable of headers and one 512-byte section, then the empty unsigned tag block."""
    image = bytearray(1024)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x80)
    image[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", image, 0x84, 0x8664, 1, 0, 0, 0, 240, 0x0022)
    struct.pack_into("<HBBIIIII", image, 0x98, 0x20B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000)
    struct.pack_into("<QIIHHHHHHIIIIHHQQQQII", image, 0x98 + 24, 0x140000000, 0x1000, 0x200, 6, 0, 0, 0,
                     6, 0, 0, 0x2000, 0x200, 0, 2, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    struct.pack_into("<8sIIIIIIHHI", image, 0x98 + 240, b".text", 0x200, 0x1000, 0x200, 0x200, 0, 0, 0, 0,
                     0x60000020)
    image[0x200] = 0xC3
    return bytes(image) + TAG_AREA + UNSIGNED_TRAILER


def openssl(directory, *args):
    subprocess.run(["openssl", *args], cwd=directory, check=True, capture_output=True, timeout=60)


def make_credentials(directory):
    """A root CA, an intermediate, a code-signing certificate under it and a timestamp authority."""
    extensions = {
        "intermediate.ext": "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign\n",
        "signer.ext": "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n",
        "tsa.ext": "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=critical,timeStamping\n",
    }
    for name, text in extensions.items():
        with open(os.path.join(directory, name), "w", encoding="ascii") as file:
            file.write(text)
    openssl(directory, "req", "-x509", *KEY, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Test Root",
            "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign")
    issued = (("intermediate", "ca", "2"), ("signer", "intermediate", "3"), ("tsa", "ca", "4"))
    for name, issuer, serial in issued:
        openssl(directory, "req", *KEY, "-keyout", f"{name}.key", "-out", f"{name}.csr", "-subj", f"/CN=Test {name}")
        openssl(directory, "x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.pem", "-CAkey", f"{issuer}.key",
                "-set_serial", serial, "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.pem")
    openssl(directory, "pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-out", "signer.p12",
            "-passout", f"pass:{PASSWORD}")
    openssl(directory, "pkey", "-in", "signer.key", "-aes256", "-passout", f"pass:{PASSWORD}",
            "-out", "signer-encrypted.key")
    with open(os.path.join(directory, "password.txt"), "w", encoding="utf-8") as file:
        file.write(PASSWORD + "\n")
    with open(os.path.join(directory, "tsa.cnf"), "w", encoding="ascii") as file:
        file.write("[tsa]\ndefault_tsa = test_tsa\n[test_tsa]\n"
                   f"serial = {os.path.join(directory, 'tsa.serial')}\ncrypto_device = builtin\n"
                   "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\n"
                   "accuracy = secs:1\ness_cert_id_alg = sha256\n")


class TimestampAuthority(http.server.ThreadingHTTPServer):
    """An RFC 3161 timestamp server on loopback, answering with openssl ts."""

    def __init__(self, directory):
        self.directory = directory
        self.requests = 0
        super().__init__(("127.0.0.1", 0), TimestampHandler)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/"


class TimestampHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        directory = self.server.directory
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory(dir=directory) as work:
            with open(os.path.join(work, "query.tsq"), "wb") as file:
                file.write(query)
            subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(directory, "tsa.cnf"),
                            "-queryfile", "query.tsq", "-signer", os.path.join(directory, "tsa.pem"),
                            "-inkey", os.path.join(directory, "tsa.key"), "-out", "reply.tsr"],
                           cwd=work, check=True, capture_output=True, timeout=60)
            with open(os.path.join(work, "reply.tsr"), "rb") as file:
                reply = file.read()
        self.server.requests += 1
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


class SignTemplateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.credentials = tempfile.mkdtemp(prefix="sign-template-test-")
        make_credentials(cls.credentials)
        cls.tsa = TimestampAuthority(cls.credentials)
        threading.Thread(target=cls.tsa.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.tsa.shutdown()
        cls.tsa.server_close()
        shutil.rmtree(cls.credentials)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="sign-template-run-")
        self.addCleanup(shutil.rmtree, self.dir)
        # The tool's own temporary directory goes here, so that the test sees it removed.
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        self.template = self.path("vellumcrest-setup.exe")
        with open(self.template, "wb") as file:
            file.write(small_template())
        self.output = self.path("signed.exe")

    def path(self, name):
        return os.path.join(self.dir, name)

    def credential(self, name):
        return os.path.join(self.credentials, name)

    def sign(self, *args, template=None, password=None):
        environment = {key: value for key, value in os.environ.items() if key != "VC_SIGNING_PASSWORD"}
        environment["TMPDIR"] = self.tmp
        if password is not None:
            environment["VC_SIGNING_PASSWORD"] = password
        command = [TOOL, "--template", template or self.template, "--output", self.output, "--vc-tag", VC_TAG,
                   "--ca-file", self.credential("ca.pem"), *args]
        return subprocess.run(command, capture_output=True, text=True, env=environment, timeout=300)

    def vc_tag(self, *args):
        return subprocess.run([VC_TAG, *args], capture_output=True, text=True, timeout=60)

    def verify(self, path):
        """osslsigncode's verdict; the digest in the signature must be the one of the file."""
        result = subprocess.run(["osslsigncode", "verify", "-CAfile", self.credential("ca.pem"),
                                 "-TSA-CAfile", self.credential("ca.pem"), "-in", path],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        current = re.search(r"Current message digest *: *([0-9A-F]+)", result.stdout)
        calculated = re.search(r"Calculated message digest *: *([0-9A-F]+)", result.stdout)
        self.assertIsNotNone(current, result.stdout)
        self.assertEqual(current.group(1), calculated.group(1) if calculated else None, result.stdout)
        return result.stdout

    def assert_signed_and_stampable(self):
        with open(self.output, "rb") as file:
            signed = file.read()
        self.assertNotIn(UNSIGNED_TRAILER[:-1], signed)
        self.assertEqual(signed.count(TAG_AREA), 1)
        shown = self.vc_tag("show", self.output)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertRegex(shown.stdout, r"\Atag: signed \(certificate extension\) at offset \d+\nprofile: not configured\n\Z")
        self.assertEqual(os.listdir(self.tmp), [])

        profile = self.path("profile.json")
        with open(profile, "wb") as file:
            file.write(PROFILE)
        configured = self.path("configured.exe")
        stamp = self.vc_tag("stamp", self.output, "--profile", profile, "-o", configured)
        self.assertEqual(stamp.returncode, 0, stamp.stderr)
        shown = self.vc_tag("show", configured)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertIn("agent: vector\n", shown.stdout)
        self.assertIn("enrollment_token: vce_********\n", shown.stdout)
        return self.verify(configured)

    def test_signs_with_a_pkcs12_file_its_chain_and_a_timestamp(self):
        requests = self.tsa.requests
        result = self.sign("--pkcs12", self.credential("signer.p12"), "--password-file",
                           self.credential("password.txt"), "--chain", self.credential("intermediate.pem"),
                           "--timestamp-url", self.tsa.url, "--tsa-ca-file", self.credential("ca.pem"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        verdict = self.assert_signed_and_stampable()
        self.assertEqual(self.tsa.requests, requests + 1)
        self.assertIn("Timestamp Server Signature verification: ok", verdict)

    def test_signs_with_a_certificate_and_an_encrypted_key(self):
        result = self.sign("--certificate", self.credential("signer.pem"), "--key",
                           self.credential("signer-encrypted.key"), "--chain", self.credential("intermediate.pem"),
                           password=PASSWORD)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_signed_and_stampable()

    def test_refuses_with_a_clear_message_and_writes_nothing(self):
        signed_already = self.path("signed-already.exe")
        first = self.sign("--pkcs12", self.credential("signer.p12"), "--chain", self.credential("intermediate.pem"),
                          password=PASSWORD)
        self.assertEqual(first.returncode, 0, first.stderr)
        os.replace(self.output, signed_already)
        p12 = ("--pkcs12", self.credential("signer.p12"), "--chain", self.credential("intermediate.pem"))
        cases = [
            ("no credentials", (), {}, "no signing credentials: give --pkcs12 FILE, or --certificate FILE and --key FILE"),
            ("a certificate without its key", ("--certificate", self.credential("signer.pem")), {},
             "--certificate and --key go together"),
            ("both kinds of credentials", (*p12, "--key", self.credential("signer.key")), {},
             "give either --pkcs12 or --certificate with --key, not both"),
            ("a missing PKCS#12 file", ("--pkcs12", self.path("missing.p12")), {},
             f"cannot read the PKCS#12 file {self.path('missing.p12')}"),
            ("a signed template", p12, {"template": signed_already, "password": PASSWORD},
             "removing the unsigned tag block failed: the template is already signed; "
             "start from the unsigned template as built"),
            ("a wrong password", p12, {"password": "wrong"}, "signing failed: "),
            ("a chain that does not lead to the trusted root", ("--pkcs12", self.credential("signer.p12")),
             {"password": PASSWORD}, "osslsigncode verify on the signed template failed: "),
        ]
        for name, args, options, message in cases:
            with self.subTest(name):
                result = self.sign(*args, **options)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertTrue(result.stderr.startswith("sign-template: " + message), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertNotIn(PASSWORD, result.stderr)
                self.assertFalse(os.path.exists(self.output))
                self.assertEqual(sorted(os.listdir(self.dir)), ["signed-already.exe", "tmp", "vellumcrest-setup.exe"])
                self.assertEqual(os.listdir(self.tmp), [])

    def test_a_rejected_command_line_exits_with_two(self):
        result = subprocess.run([TOOL, "--template", self.template], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)


if __name__ == "__main__":
    unittest.main()
