"""A deployment tool tells the outcome of a run by its exit code alone, and an operator reads it
afterwards from the kind's registry key: a refused enrollment token, an untrusted certificate
and an unreachable server each end with their own code and leave their record, never the token.

Wine hands Linux only the low 8 bits of an exit code; the codes are chosen below 256, so the
full code is what the test reads. Wine's event log keeps nothing: ReportEvent is accepted and
dropped, so a test can see the source registered but not the event itself."""

import socket
import unittest

import e2e
from e2e import ENROLLMENT_TOKEN, RETRY_LINE, Answer, MachineTest, reg_values, run

OUTCOME_KEY = r"HKLM\SOFTWARE\Vellumcrest\alloy"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Vellumcrest Setup"
ADVICE = ("The connection to localhost could not be secured. This machine must trust the server's certificate: its "
          "issuer must be in the machine's Trusted Root Certification Authorities store, its name must match "
          "localhost, and it must not have expired.")


def closed_port():
    """A loopback port that nothing listens on."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class RunOutcome(MachineTest):
    def assert_outcome(self, result, code, result_class, failure):
        self.assert_lines(result, code, "Setup failed: " + failure, RETRY_LINE)
        values = reg_values(OUTCOME_KEY)
        self.assertIsNotNone(values, "no outcome key")
        self.assertEqual(values["LastAction"], ("REG_SZ", "install"))
        self.assertEqual(values["LastResult"], ("REG_SZ", result_class))
        self.assertEqual(values["LastExitCode"], ("REG_DWORD", hex(code)))
        self.assertEqual(values["LastFailure"], ("REG_SZ", "Setup failed: " + failure))
        self.assertRegex(values["LastRunTime"][1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertFalse(any(ENROLLMENT_TOKEN in data for _, data in values.values()), values)
        # The elevated run registers the event source in the Application log, and both records
        # were written without a complaint.
        self.assertIsNotNone(reg_values(EVENT_SOURCE_KEY), "the event source is not registered")
        self.assertEqual([line for line in result.out if "The result of this run could not be" in line], [], result)

    @e2e.needs("Install-Alloy")
    def test_a_refused_enrollment_token_asks_for_a_new_installer(self):
        self.server.answer("POST", "/agent/v1/alloy/enroll", Answer(401, {"detail": "token revoked"}))
        result = run(self.configured(self.profile("alloy")), "--console")
        self.assert_outcome(result, 21, "ProfileRefused", "Response status code does not indicate success: 401 (Unauthorized).")

    @e2e.needs("Install-Alloy")
    def test_an_untrusted_certificate_asks_for_the_ca_first(self):
        self.server.use_certificate("untrusted")
        result = run(self.configured(self.profile("alloy")), "--console")
        self.assert_outcome(result, 22, "CertificateNotTrusted", ADVICE)
        self.assertEqual(self.server.requests, [])

    @e2e.needs("Install-Alloy")
    def test_an_unreachable_server_asks_to_be_retried_and_the_next_run_replaces_the_record(self):
        port = closed_port()
        profile = dict(self.profile("alloy"), agent_url=f"https://127.0.0.1:{port}/")
        result = run(self.configured(profile), "--console")
        self.assert_outcome(result, 20, "RetryLater",
                            "127.0.0.1 refused the connection. Check that the server listens at that address and port "
                            "and that no firewall rejects the connection.")

        # The removal that follows is a run of its own, and its record replaces the install's.
        removal = run(self.configured(self.profile("alloy")), "--uninstall", "alloy", "--console")
        values = reg_values(OUTCOME_KEY)
        self.assertEqual(values["LastAction"], ("REG_SZ", "uninstall"))
        self.assertEqual(values["LastExitCode"], ("REG_DWORD", hex(removal.code)), removal)


if __name__ == "__main__":
    unittest.main()
