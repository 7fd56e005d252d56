"""The installer template as built: a PE32+ x86-64 GUI executable without resources that ends
with an empty unsigned tag block and carries the agent runner image whole."""

import os
import struct
import unittest

import winetest

TAG_MAGIC = b"VellumcrestSetup"
TRAILER = b"VellumcrestUnsignedSetup"
STANDIN = winetest.BIN.parent / "standin" / "vellumcrest-agent-standin.exe"


def pe_headers(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    machine, _sections, _, _, _, optional_size, characteristics = struct.unpack_from("<HHIIIHH", image, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    subsystem = struct.unpack_from("<H", image, optional + 68)[0]
    directory_count = struct.unpack_from("<I", image, optional + 108)[0]
    directories = [struct.unpack_from("<II", image, optional + 112 + 8 * i) for i in range(directory_count)]
    return {"signature": image[pe:pe + 4], "machine": machine, "characteristics": characteristics,
            "magic": magic, "subsystem": subsystem, "directories": directories, "optional_size": optional_size}


class TemplateImage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = winetest.SETUP.read_bytes()

    def test_pe32_plus_x86_64_gui_without_resources_or_signature(self):
        headers = pe_headers(self.image)
        self.assertEqual(self.image[:2], b"MZ")
        self.assertEqual(headers["signature"], b"PE\0\0")
        self.assertEqual(headers["machine"], 0x8664)
        self.assertEqual(headers["magic"], 0x20B)
        self.assertEqual(headers["subsystem"], 2)  # Windows GUI
        self.assertTrue(headers["characteristics"] & 0x0002)
        self.assertFalse(headers["characteristics"] & 0x2000)
        self.assertEqual(headers["directories"][2], (0, 0), "resource directory present")
        self.assertEqual(headers["directories"][4], (0, 0), "certificate table present")

    def test_ends_with_an_empty_unsigned_tag_block(self):
        block = self.image[-16409:]
        self.assertEqual(block[:16], TAG_MAGIC)
        self.assertEqual(block[16:21], b"\0" * 5)  # reserved byte and a zero profile length
        self.assertEqual(block[21:16384], b"\0" * 16363)
        self.assertEqual(block[16384:16408], TRAILER)
        self.assertEqual(block[16408:], b"\0")
        self.assertEqual(self.image.count(TAG_MAGIC + b"\0\0\0\0\0"), 1)

    def test_carries_the_runner_image_whole(self):
        runner = winetest.RUNNER_IMAGE.read_bytes()
        self.assertEqual(runner[:2], b"MZ")
        self.assertEqual(self.image.count(runner), 1)


@unittest.skipUnless(STANDIN.exists(), "a runner image was given, so the stand-in is not built")
class StandInRunner(unittest.TestCase):
    """The stand-in honours the runner's command line and records each call."""

    def setUp(self):
        self.record = winetest.STATE / "standin-record.txt"
        self.record.unlink(missing_ok=True)
        self.env = dict(os.environ, VELLUMCREST_STANDIN_RECORD="Z:" + str(self.record).replace("/", "\\"),
                        VELLUMCREST_ENROLLMENT_TOKEN="vce_abcdefgh1234")
        self.env.pop("VELLUMCREST_STANDIN_ECHO_TOKEN", None)
        self.env.pop("HTTPS_PROXY", None)  # recorded when set

    def recorded(self):
        return self.record.read_text().splitlines() if self.record.exists() else []

    def test_records_install_and_uninstall(self):
        calls = [
            (["install", "--server-url", "https://vc.example:8443"], 0),
            (["uninstall"], 0),
            (["uninstall", "--purge"], 0),
            (["install"], 2),
            (["install", "--server-url"], 2),
            (["install", "--server-url", ""], 2),
            (["uninstall", "--force"], 2),
            (["remove"], 2),
        ]
        for args, expected in calls:
            with self.subTest(args=args):
                self.assertEqual(winetest.run(STANDIN, *args, env=self.env).returncode, expected)
        self.assertEqual(self.recorded(), [
            '{"command":"install","server_url":"https://vc.example:8443","token_length":16,"token_prefix_ok":true}',
            '{"command":"uninstall","purge":false}',
            '{"command":"uninstall","purge":true}',
        ])

    def test_install_without_a_token_fails_with_a_message_and_records_nothing(self):
        for token in (None, ""):
            with self.subTest(token=token):
                env = dict(self.env)
                if token is None:
                    del env["VELLUMCREST_ENROLLMENT_TOKEN"]
                else:
                    env["VELLUMCREST_ENROLLMENT_TOKEN"] = token
                result = winetest.run(STANDIN, "install", "--server-url", "https://vc.example", env=env)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(b"VELLUMCREST_ENROLLMENT_TOKEN is not set", result.stderr)
        self.assertEqual(self.recorded(), [])

    def test_echoes_the_token_only_when_asked(self):
        quiet = winetest.run(STANDIN, "install", "--server-url", "https://vc.example", env=self.env)
        self.assertNotIn(b"vce_abcdefgh1234", quiet.stdout + quiet.stderr)
        loud = winetest.run(STANDIN, "install", "--server-url", "https://vc.example",
                            env=dict(self.env, VELLUMCREST_STANDIN_ECHO_TOKEN="1"))
        self.assertEqual(loud.returncode, 0)
        self.assertIn(b"enrolling with token vce_abcdefgh1234\n", loud.stdout.replace(b"\r\n", b"\n"))
        for line in self.recorded():
            self.assertNotIn("vce_abcdefgh1234", line)

    def test_help_says_that_no_real_service_is_created(self):
        result = winetest.run(STANDIN, "--help", env=self.env)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"creates no real service", result.stdout)
        self.assertEqual(self.recorded(), [])

if __name__ == "__main__":
    unittest.main()
