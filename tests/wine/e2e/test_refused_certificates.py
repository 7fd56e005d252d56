"""A server whose certificate the machine does not trust is refused in the TLS handshake: no
request reaches it, so neither the enrollment token nor a collector credential leaves the
machine. The run says which server it could not trust and what the machine needs.

Under Wine every refusal looks the same to the script (the reason is lost in Wine's TLS layer);
the server's log tells that a handshake was made and no request followed."""

import unittest

import e2e
from certificates import REFUSED
from e2e import ENROLLMENT_TOKEN, RETRY_LINE, Answer, MachineTest, receipt, registered_tasks, run, service_state

ADVICE = ("The connection to localhost could not be secured. This machine must trust the server's certificate: its "
          "issuer must be in the machine's Trusted Root Certification Authorities store, its name must match "
          "localhost, and it must not have expired.")
COLLECTOR_TOKEN = "vct_e2eCollector-0123_abc"
ALLOY_TOKEN = "vca_e2eAlloy-0123_x"


class RefusedCertificates(MachineTest):
    def assert_no_secret(self, result, agent, *secrets):
        log = e2e.setup_log(agent)
        self.assertIn(ADVICE, log)
        for secret in (ENROLLMENT_TOKEN, *secrets):
            self.assertFalse(any(secret in line for line in result.out + result.err), result)
            self.assertNotIn(secret, log)

    def assert_handshake_without_request(self):
        connections = self.server.tls_connections()
        self.assertTrue(connections, "no TLS handshake reached the server")
        self.assertEqual([connection["requests"] for connection in connections], [0] * len(connections), connections)
        self.assertEqual(self.server.requests, [])

    @e2e.needs("Install-Collector", "Install-Alloy")
    def test_each_refused_certificate_fails_the_first_request_and_sends_nothing(self):
        # Alloy enrolls before its download, Telegraf downloads before it enrolls: taking turns,
        # they meet each certificate with the enrollment or the download as the refused request.
        # Under Wine every refusal is the same to the client, so each certificate runs once.
        steps = (("alloy", "Enrolling this machine..."),
                 ("telegraf", f"Downloading telegraf {e2e.CATALOG['telegraf']['version']}..."))
        for turn, certificate in enumerate(REFUSED):
            agent, first_step = steps[turn % len(steps)]
            with self.subTest(certificate=certificate, agent=agent):
                e2e.reset_machine()
                self.server.connections.clear()
                self.server.use_certificate(certificate)
                self.server.answer("POST", f"/agent/v1/{agent}/enroll",
                                   Answer(200, {"token": ALLOY_TOKEN if agent == "alloy" else COLLECTOR_TOKEN,
                                                "instance_id": "refused-1", "bootstrap": "x", "flags": []}))
                result = run(self.configured(self.profile(agent)), "--console")
                # 22: deploy the CA first.
                self.assert_lines(result, 22, f"{e2e.LABELS[agent]} setup for Windows amd64.", first_step)
                self.assertEqual(result.out[-2:], ["Setup failed: " + ADVICE, RETRY_LINE], result)
                self.assertIsNone(service_state(e2e.SERVICES[agent]))
                self.assertIsNone(receipt(agent))
                self.assertIsNone(self.removal_entry(agent))
                self.assert_no_secret(result, agent)
                self.assert_handshake_without_request()

    @e2e.needs("Install-Collector", "Activate")
    def test_a_refused_certificate_at_the_configuration_probe_waits_without_sending_the_credential(self):
        # The server's certificate changes once it has answered the enrollment: the probe that
        # follows meets a certificate the machine does not trust.
        self.server.answer("POST", "/agent/v1/telegraf/enroll",
                           Answer(200, {"token": COLLECTOR_TOKEN, "instance_id": "telegraf-instance-1"},
                                  headers={"Connection": "close"},
                                  after=lambda: self.server.use_certificate("untrusted")))
        self.server.answer("GET", "/agent/v1/telegraf/config", Answer(200, "[agent]\n"))
        result = run(self.configured(self.profile("telegraf")), "--console")
        self.assert_lines(result, 0, "Enrolling this machine...", ADVICE,
                          "Installed; waiting for configuration (HTTP 0). Setup will retry each minute.", "Setup finished.")
        self.assertEqual([request["path"] for request in self.server.requests][-1], "/agent/v1/telegraf/enroll")
        self.assertEqual(self.server.requests_to("GET", "/agent/v1/telegraf/config"), [])
        refused = [connection for connection in self.server.tls_connections() if connection["certificate"] == "untrusted"]
        self.assertTrue(refused, self.server.connections)
        self.assertEqual([connection["requests"] for connection in refused], [0] * len(refused))
        self.assertEqual(service_state("vellumcrest-telegraf"), "STOPPED")
        self.assertIn("Vellumcrest-telegraf-activation", registered_tasks())
        self.assertEqual(receipt("telegraf")["token"], COLLECTOR_TOKEN)
        self.assert_no_secret(result, "telegraf", COLLECTOR_TOKEN)

        self.needs_receipts_across_runs(result)
        # The activation task's own run, as SYSTEM would start it each minute: the same wait,
        # kept in the log, and still no request.
        action = registered_tasks()["Vellumcrest-telegraf-activation"]["Actions"][0]
        activation = run(action["Execute"].strip('"'), *action["Arguments"].split(" "))
        self.assertEqual((activation.code, activation.out), (0, []), activation)
        self.assertIn(" [activate] " + ADVICE, e2e.setup_log("telegraf"))
        self.assertIn(" [activate] Installed; waiting for configuration (HTTP 0). Setup will retry each minute.",
                      e2e.setup_log("telegraf"))
        self.assertEqual(self.server.requests_to("GET", "/agent/v1/telegraf/config"), [])
        self.assertEqual(service_state("vellumcrest-telegraf"), "STOPPED")
        self.assertNotIn(COLLECTOR_TOKEN, e2e.setup_log("telegraf"))


if __name__ == "__main__":
    unittest.main()
