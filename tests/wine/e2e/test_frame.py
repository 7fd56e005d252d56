"""The shipped bootstrapper with its real install script under PowerShell 7 for Windows: the
frame's banner, setup lock and directories, and a removal that finds nothing to remove."""

import unittest

import e2e
from e2e import PRODUCT_SETUP, RETRY_LINE, MachineTest, run


class Frame(MachineTest):
    def setUp(self):
        super().setUp()
        # A copy of its own: the other Wine suites, which may run at the same time, end every
        # process of the build's executable by its path.
        self.setup = self.dir / "vellumcrest-setup.exe"
        e2e.shutil.copyfile(PRODUCT_SETUP, self.setup)

    def test_a_run_for_a_kind_already_running_fails_at_once(self):
        ready = self.dir / "ready"
        holder = e2e.winetest.start(self.hold_lock(), "Global\\Vellumcrest-Setup-telegraf", e2e.windows_path(ready))
        self.addCleanup(holder.kill)
        self.addCleanup(ready.unlink, missing_ok=True)
        for _ in range(200):
            if ready.exists():
                break
            e2e.time.sleep(0.05)
        self.assertTrue(ready.exists(), "the lock holder did not start")

        result = run(self.setup, "--uninstall", "telegraf", "--console")
        self.assertEqual(result.out, ["Setup failed: Another setup operation is already running for this agent.", RETRY_LINE])
        self.assertEqual(result.code, 1, result)
        # The lock is taken before any folder is touched.
        self.assertFalse(e2e.data_dir("telegraf").exists())

        # Runs for other kinds do not wait for it.
        other = run(self.setup, "--uninstall", "vector", "--console")
        self.assertNotIn("Setup failed: Another setup operation is already running for this agent.", other.out)
        ready.unlink()
        self.assertEqual(e2e.winetest.wait_exit(holder)[0], 0)

    @e2e.needs()
    def test_banner_and_folders_come_before_the_action(self):
        result = run(self.setup, "--uninstall", "vector", "--console")
        self.assertEqual(result.out[0], "Vector setup for Windows amd64.", result)
        self.assertEqual(result.out[-1], RETRY_LINE)
        self.assertEqual(result.code, 1)
        for folder in (e2e.PROGRAM_DATA / "Vellumcrest", e2e.data_dir("vector"), e2e.program_dir("vector")):
            self.assertTrue(folder.is_dir(), folder)

    @e2e.needs("Remove-Agent")
    def test_removal_without_a_receipt_changes_nothing(self):
        for agent in e2e.KINDS:
            with self.subTest(agent=agent):
                result = run(self.setup, "--uninstall", agent, "--console")
                self.assertEqual(result.out, [f"{e2e.LABELS[agent]} setup for Windows amd64.",
                                              "Setup failed: No installation owned by Vellumcrest Setup was found.",
                                              RETRY_LINE])
                self.assertEqual(result.code, 1)
                self.assertEqual(result.err, [])
                self.assertEqual(list(e2e.program_dir(agent).iterdir()), [])
                self.assertIsNone(self.removal_entry(agent))

    def hold_lock(self):
        holder = self.dir / "hold-lock.exe"
        e2e.shutil.copyfile(e2e.FAKE_AGENT, holder)
        return holder


if __name__ == "__main__":
    unittest.main()
