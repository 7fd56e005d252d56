"""The watchdog task's minute with nothing to do: the bootstrapper asks the service manager
itself and ends without starting PowerShell, so nothing of the install script runs (the test
modules that stand in for the script's service query record no call) and nothing is written."""

import unittest

import e2e
from e2e import MachineTest, run, windows_path


class Watchdog(MachineTest):
    def setUp(self):
        super().setUp()
        # A copy of its own: the other Wine suites end every process of the build's executable
        # by its path.
        self.setup = self.dir / "vellumcrest-setup.exe"
        e2e.shutil.copyfile(e2e.PRODUCT_SETUP, self.setup)

    def assert_watch_did_nothing(self):
        result = run(self.setup, "--watch", "vector", "--quiet")
        self.assertEqual((result.code, result.out, result.err), (0, [], []), result)
        self.assertEqual(e2e.module_calls(), [])
        self.assertFalse(e2e.data_dir("vector").exists())

    def start_vector_service(self, state):
        """The fake agent's service part, named as Vector's program, started until STATE."""
        program = self.dir / "vector.exe"
        e2e.shutil.copyfile(e2e.FAKE_AGENT, program)
        self.assertEqual(e2e.wine("sc", "create", "vector", "binpath=", windows_path(program))[0], 0)
        e2e.wine("sc", "start", "vector")
        self.assertEqual(e2e.wait_service_state("vector", state), state)

    def test_no_service_and_a_running_service_start_no_powershell(self):
        self.assert_watch_did_nothing()
        self.start_vector_service("RUNNING")
        self.assert_watch_did_nothing()
        self.assertEqual(e2e.service_state("vector"), "RUNNING")
        self.assertEqual(len(e2e.agent_records("service-start")), 1)

    def test_a_start_pending_for_less_than_two_minutes_is_left_alone_without_powershell(self):
        # The bootstrapper reads the start time of the service's process for this one.
        e2e.TEST_STATE.mkdir(parents=True, exist_ok=True)
        (e2e.TEST_STATE / "VELLUMCREST_FAKE_START_PENDING").touch()
        self.start_vector_service("START_PENDING")
        self.assert_watch_did_nothing()
        self.assertEqual(e2e.service_state("vector"), "START_PENDING")
        self.assertEqual(len(e2e.agent_records("service-start")), 1)


if __name__ == "__main__":
    unittest.main()
