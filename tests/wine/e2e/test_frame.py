"""The shipped bootstrapper with its real install script under PowerShell 7 for Windows: the
frame's banner, setup lock and directories, and a removal that finds nothing to remove."""

import unittest

import e2e
from e2e import PRODUCT_SETUP, RETRY_LINE, MachineTest, run

WAITING_LINE = "Waiting for another setup run for Telegraf to end."
BUSY_LINE = "Setup failed: Another setup operation is already running for this agent."


class Frame(MachineTest):
    def setUp(self):
        super().setUp()
        # A copy of its own: the other Wine suites, which may run at the same time, end every
        # process of the build's executable by its path.
        self.setup = self.dir / "vellumcrest-setup.exe"
        e2e.shutil.copyfile(PRODUCT_SETUP, self.setup)

    def test_a_run_for_a_kind_that_stays_busy_waits_then_asks_to_be_retried(self):
        # A first run makes the protected data root, where the lock file lies; the holder stands
        # for another administrator's run of the same kind.
        run(self.setup, "--uninstall", "vector", "--console")
        self.hold_lock("C:\\ProgramData\\Vellumcrest\\setup-telegraf.lock")

        started = e2e.time.monotonic()
        result = run(self.setup, "--uninstall", "telegraf", "--console", timeout=400)
        took = e2e.time.monotonic() - started
        self.assertEqual(result.out, [WAITING_LINE, BUSY_LINE, RETRY_LINE])
        # 1618, "another installation is in progress", which deployment tools retry; Wine hands
        # Linux the low 8 bits of the code.
        self.assertEqual(result.code, 1618 & 0xFF, result)
        # The wait's minute, and no more than PowerShell's start under load besides.
        self.assertGreaterEqual(took, 60)
        self.assertLess(took, 60 + 180)
        # The kind's own folders are touched only under the lock.
        self.assertFalse(e2e.data_dir("telegraf").exists())
        self.assertFalse(e2e.program_dir("telegraf").exists())

        # Runs for other kinds do not wait for it.
        other = run(self.setup, "--uninstall", "vector", "--console")
        self.assertEqual(other.out[0], "Vector setup for Windows amd64.", other)
        self.release_lock()

    def test_a_run_for_a_busy_kind_proceeds_once_the_other_run_ends(self):
        run(self.setup, "--uninstall", "vector", "--console")
        self.hold_lock("C:\\ProgramData\\Vellumcrest\\setup-telegraf.lock")
        process = e2e.winetest.start(self.setup, "--uninstall", "telegraf", "--console")
        self.addCleanup(lambda: process.poll() is None and process.kill())
        # The run has met the held lock once it says so; the other run then ends a little later.
        first = process.stdout.readline().decode("utf-8", "replace").rstrip("\r\n")
        self.assertEqual(first, WAITING_LINE)
        e2e.time.sleep(3)
        self.release_lock()
        code, out, _ = e2e.winetest.wait_exit(process, timeout=120)
        rest = out.decode("utf-8", "replace").replace("\r\n", "\n").splitlines()
        self.assertEqual(rest, ["Telegraf setup for Windows amd64.",
                                "Setup failed: No installation owned by Vellumcrest Setup was found.", RETRY_LINE])
        self.assertEqual(code, 1)
        self.assertTrue(e2e.data_dir("telegraf").is_dir())

    def test_the_named_lock_of_earlier_versions_held_elsewhere_blocks_nothing(self):
        # Any account can create a name in the global namespace before the installer does.
        self.hold_lock("Global\\Vellumcrest-Setup-telegraf")
        result = run(self.setup, "--uninstall", "telegraf", "--console")
        self.assertNotIn(BUSY_LINE, result.out)
        self.assertEqual(result.out[0], "Telegraf setup for Windows amd64.", result)
        self.release_lock()

    @e2e.needs()
    def test_banner_and_folders_come_before_the_action(self):
        result = run(self.setup, "--uninstall", "vector", "--console")
        self.assertEqual(result.out[0], "Vector setup for Windows amd64.", result)
        self.assertEqual(result.out[-1], RETRY_LINE)
        self.assertEqual(result.code, 1)
        for folder in (e2e.PROGRAM_DATA / "Vellumcrest", e2e.data_dir("vector"), e2e.program_dir("vector")):
            self.assertTrue(folder.is_dir(), folder)
        # Wine keeps no owners: the folders of this account are kept, and the probe that tells so
        # leaves nothing behind.
        again = run(self.setup, "--uninstall", "vector", "--console")
        self.assertEqual((again.set_aside, again.out[0]), ([], "Vector setup for Windows amd64."), again)
        leftovers = [path.name for path in e2e.PROGRAM_DATA.rglob("*") if path.name.endswith((".probe", ".foreign"))]
        self.assertEqual(leftovers, [])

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

    def hold_lock(self, name):
        """Starts the fake agent's lock holder on NAME (a mutex, or a file given by its full
        path) and waits until it holds it."""
        program = self.dir / "hold-lock.exe"
        e2e.shutil.copyfile(e2e.FAKE_AGENT, program)
        self.ready = self.dir / "ready"
        self.holder = e2e.winetest.start(program, name, e2e.windows_path(self.ready))
        self.addCleanup(self.holder.kill)
        self.addCleanup(self.ready.unlink, missing_ok=True)
        for _ in range(200):
            if self.ready.exists():
                break
            e2e.time.sleep(0.05)
        self.assertTrue(self.ready.exists(), "the lock holder did not start")

    def release_lock(self):
        self.ready.unlink()
        self.assertEqual(e2e.winetest.wait_exit(self.holder)[0], 0)


if __name__ == "__main__":
    unittest.main()
