"""vc-tag.exe under Wine on the installer template as built: stamp, show and clear."""

import pathlib
import shutil
import tempfile
import unittest

import winetest

VC_TAG = winetest.BIN / "vc-tag.exe"
PROFILE = (b'{"format":1,"agent":"alloy","mode":"enroll","agent_url":"https://vc.example.com/agents",'
           b'"enrollment_token":"vce_wine0123456789"}')


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class VcTagOnTheTemplate(unittest.TestCase):
    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="vc-tag-wine-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.template = self.dir / "vellumcrest-setup.exe"
        shutil.copyfile(winetest.SETUP, self.template)
        (self.dir / "profile.json").write_bytes(PROFILE)

    def vc_tag(self, *args):
        return winetest.run(VC_TAG, *args)

    def test_stamp_show_and_clear_touch_the_tag_block_only(self):
        original = self.template.read_bytes()
        shown = self.vc_tag("show", windows_path(self.template))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stdout.decode().splitlines(),
                         [f"tag: unsigned (tag block) at offset {len(original) - 16409}",
                          "profile: not configured"])

        configured = self.dir / "configured.exe"
        stamp = self.vc_tag("stamp", windows_path(self.template), "--profile",
                            windows_path(self.dir / "profile.json"), "-o", windows_path(configured))
        self.assertEqual(stamp.returncode, 0, stamp.stderr)
        self.assertEqual(self.template.read_bytes(), original)
        stamped = configured.read_bytes()
        self.assertEqual(len(stamped), len(original))
        self.assertEqual(stamped[:-16409 + 17], original[:-16409 + 17])
        self.assertEqual(stamped[-25:], original[-25:])

        shown = self.vc_tag("show", windows_path(configured))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        lines = shown.stdout.decode().splitlines()
        self.assertIn("agent: alloy", lines)
        self.assertIn("agent_url: https://vc.example.com/agents", lines)
        self.assertIn("enrollment_token: vce_********", lines)
        self.assertNotIn(b"wine0123456789", shown.stdout)

        clear = self.vc_tag("clear", windows_path(configured))
        self.assertEqual(clear.returncode, 0, clear.stderr)
        self.assertEqual(configured.read_bytes(), original)

    def test_a_rejected_command_line_exits_with_two(self):
        self.assertEqual(self.vc_tag("stamp", windows_path(self.template)).returncode, 2)


if __name__ == "__main__":
    unittest.main()
