"""Telegraf and Vector end to end: a configured installer downloads the fake collector from the
fake server, enrolls, creates a service that Wine's service manager runs, and registers its
removal entry and tasks; the same installer repairs; the removal entry's own quiet command
removes it; a purge removes the rest. Also class mode, the waiting path with a later activation,
a refused credential, an upgrade that fails and restores the previous service command, and
payloads that must not be taken: an archive with an entry that climbs out of its folder, and a
download that runs past its size; and an enrollment answer too large to take."""

import json
import pathlib
import socket
import struct
import subprocess
import sys
import unittest

import e2e
from certificates import MACHINE_HOST, MACHINE_HOST_NAME, PROXY_ONLY_HOST
from e2e import (ENROLLMENT_TOKEN, RETRY_LINE, SETUP_NEXT, Answer, MachineTest, image_path, receipt,
                 registered_tasks, run, service_state, windows_program_dir)

CONNECT_PROXY = pathlib.Path(__file__).resolve().parents[3] / "vellumcrest-setup/script/tests/support/connect-proxy.py"

COLLECTOR_TOKENS = {"telegraf": "vct_e2eCollector-0123_abc", "vector": "vcv_e2eCollector-4567_def"}
USER_AGENTS = {"telegraf": "Telegraf/{version}", "vector": "Vector/{version} (x86_64-pc-windows-msvc)"}
RUNNING_LINE = "The service is running. Confirm its heartbeat in Fleet > Agents."
REMOVED_LINE = "Removed the service and agent binaries. The remaining setup.exe can be deleted after this window closes."
RETAINED_LINE = "Protected enrollment state was retained for repair. Use --purge to remove credentials."
REFUSED = "Setup failed: The saved agent credential was refused. Repair enrollment before starting this agent."
EVENT_SOURCE = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\vellumcrest-telegraf"


class ConnectProxy:
    """The tests' HTTP proxy on loopback; NAMES maps host names to addresses, and nothing else
    resolves through it."""

    def __init__(self, folder, names, refuse=None):
        self.log = folder / "proxy.log"
        self.process = subprocess.Popen(
            [sys.executable, "-u", str(CONNECT_PROXY), str(self.log),
             *[f"--map={name}={address}" for name, address in names.items()],
             *([f"--refuse={refuse}"] if refuse else [])],
            stdout=subprocess.PIPE, text=True)
        self.url = f"http://127.0.0.1:{int(self.process.stdout.readline())}"

    def requests(self):
        if not self.log.exists():
            return []
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def stop(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


WINHTTP_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"


def set_winhttp_proxy(proxy, bypass):
    """What "netsh winhttp set proxy PROXY BYPASS" stores: version, counter, flags (a named
    proxy), then the proxy list and the bypass list, each a length and ASCII text."""
    value = struct.pack("<3i", 0x28, 1, 3)
    for text in (proxy, bypass):
        value += struct.pack("<i", len(text)) + text.encode("ascii")
    e2e.wine("reg", "add", WINHTTP_KEY, "/v", "WinHttpSettings", "/t", "REG_BINARY", "/d", value.hex(), "/f")


def clear_winhttp_proxy():
    e2e.wine("reg", "delete", WINHTTP_KEY, "/v", "WinHttpSettings", "/f")


class Collectors(MachineTest):
    def enrolls(self, agent, config_status=200):
        self.server.answer("POST", f"/agent/v1/{agent}/enroll",
                           Answer(200, {"token": COLLECTOR_TOKENS[agent], "instance_id": f"{agent}-instance-1"}))
        self.server.answer("GET", f"/agent/v1/{agent}/config", Answer(config_status, "[agent]\n"))

    def expected_command(self, agent, version):
        exe = f'"{windows_program_dir(agent)}\\{version}\\{agent}.exe"'
        if agent == "telegraf":
            return (f'{exe} --service-name vellumcrest-telegraf --config "{self.server.base}/agent/v1/telegraf/config"'
                    " --config-url-watch-interval 1m --config-url-retry-attempts -1")
        return exe + ' --config "C:\\ProgramData\\Vellumcrest\\vector\\bootstrap.toml"'

    @e2e.needs("Install-Collector", "Activate", "Remove-Agent")
    def test_install_repair_quiet_removal_and_purge(self):
        for agent in ("telegraf", "vector"):
            with self.subTest(agent=agent):
                e2e.reset_machine()
                self.install_repair_remove_purge(agent)

    def install_repair_remove_purge(self, agent):
        version = e2e.CATALOG[agent]["version"]
        label = e2e.LABELS[agent]
        service = e2e.SERVICES[agent]
        setup_exe = f"{windows_program_dir(agent)}\\setup.exe"
        self.enrolls(agent)
        installer = self.configured(self.profile(agent))

        # Install: download, enrollment, service, removal entry, tasks, activation.
        result = run(installer, "--console")
        self.assert_lines(result, 0, f"{label} setup for Windows amd64.", f"Downloading {agent} {version}...",
                          "Verified the archive checksum.", "Enrolling this machine...", RUNNING_LINE, "Setup finished.")
        self.assertFalse(any(ENROLLMENT_TOKEN in line or COLLECTOR_TOKENS[agent] in line for line in result.out))
        self.assertEqual(service_state(service), "RUNNING")
        self.assertEqual(image_path(service), self.expected_command(agent, version))
        self.assertEqual(receipt(agent), {
            "token": COLLECTOR_TOKENS[agent], "instance_id": f"{agent}-instance-1",
            "config_url": f"{self.server.base}/agent/v1/{agent}/config", "agent_url": self.server.base + "/",
            "mode": "enroll", "user_agent": USER_AGENTS[agent].format(version=version)})
        enroll, = self.server.requests_to("POST", f"/agent/v1/{agent}/enroll")
        self.assertEqual(enroll["headers"]["authorization"], "Bearer " + ENROLLMENT_TOKEN)
        body = json.loads(enroll["body"])
        self.assertEqual((body["os"], body["arch"], body[f"{agent}_version"]), ("windows", "x86_64", version))
        probe = self.server.requests_to("GET", f"/agent/v1/{agent}/config")[-1]
        # Download, enrollment and probe all went over TLS to the server the machine trusts.
        self.assertTrue(self.server.base.startswith("https://localhost:"), self.server.base)
        self.assertEqual({request["tls"] for request in self.server.requests}, {True})
        self.assertEqual(probe["headers"]["authorization"], "Bearer " + COLLECTOR_TOKENS[agent])
        self.assertEqual(probe["headers"]["user-agent"], USER_AGENTS[agent].format(version=version))
        started = [record for record in e2e.agent_records("service-start") if record["service"] == service]
        self.assertEqual(len(started), 1)
        self.assertIn(f"{windows_program_dir(agent)}\\{version}\\{agent}.exe", started[0]["command_line"])
        if agent == "telegraf":
            environment = e2e.reg_values(f"{e2e.SERVICES_KEY}\\{service}")["Environment"]
            self.assertEqual(environment[0], "REG_MULTI_SZ")
            self.assertIn(f"TELEGRAF_CONTROLLER_TOKEN={COLLECTOR_TOKENS[agent]}", environment[1])
            self.assertIn("VELLUMCREST_INSTANCE_ID=telegraf-instance-1", environment[1])
            self.assertIsNotNone(e2e.reg_values(EVENT_SOURCE))
        else:
            bootstrap = (e2e.data_dir("vector") / "bootstrap.toml").read_bytes().decode()
            self.assertIn(f'Authorization = "Bearer {COLLECTOR_TOKENS[agent]}"', bootstrap)
        self.assertEqual(self.removal_entry(agent), {
            "DisplayName": ("REG_SZ", f"{label} (Vellumcrest)"), "DisplayVersion": ("REG_SZ", version),
            "Publisher": ("REG_SZ", "Tessevane"), "InstallLocation": ("REG_SZ", windows_program_dir(agent)),
            "UninstallString": ("REG_SZ", f'"{setup_exe}" --uninstall {agent}'),
            "QuietUninstallString": ("REG_SZ", f'"{setup_exe}" --uninstall {agent} --quiet'),
            "NoModify": ("REG_DWORD", "0x1"), "NoRepair": ("REG_DWORD", "0x1")})
        registered = e2e.module_calls("Register-ScheduledTask")
        self.assertIn(f"Vellumcrest-{agent}-activation", [call["parameters"]["TaskName"] for call in registered])
        tasks = registered_tasks()
        # The service runs, so the activation task is gone again; Vector keeps its watchdog.
        self.assertNotIn(f"Vellumcrest-{agent}-activation", tasks)
        if agent == "vector":
            watchdog = tasks["Vellumcrest-vector-watchdog"]
            self.assertEqual(watchdog["Actions"][0]["Execute"], f'"{setup_exe}"')
            self.assertEqual(watchdog["Actions"][0]["Arguments"], "--watch vector --quiet")

        self.needs_receipts_across_runs(result)
        # The same installer again repairs: same identity, no download, running again.
        repair = run(installer, "--console")
        if any(e2e.NO_DELAYED_START_UNDER_WINE in line for line in repair.out):
            # Under Wine the repair cannot set the start type again; it puts the service back as
            # it was, which the removal below then finds.
            self.assert_lines(repair, 1, "Verified the archive checksum.", "Keeping the existing machine identity.",
                              "Restored the previous service command.", RETRY_LINE)
        else:
            self.assert_lines(repair, 0, "Verified the archive checksum.", "Keeping the existing machine identity.",
                              RUNNING_LINE, "Setup finished.")
        self.assertNotIn(f"Downloading {agent} {version}...", repair.out)
        self.assertEqual(len(self.server.requests_to("POST", f"/agent/v1/{agent}/enroll")), 1)
        self.assertEqual(e2e.wait_service_state(service, "RUNNING"), "RUNNING")

        # The removal entry's own quiet command.
        removal = self.run_quiet_uninstall_string(agent)
        self.assertEqual((removal.code, removal.out, removal.err), (0, [], []))
        self.assertIsNone(service_state(service))
        self.assertIsNone(self.removal_entry(agent))
        self.assertEqual([path.name for path in e2e.program_dir(agent).iterdir()], ["setup.exe"])
        self.assertIsNotNone(receipt(agent))
        self.assertEqual([name for name in registered_tasks() if agent in name], [])
        if agent == "telegraf":
            self.assertIsNone(e2e.reg_values(EVENT_SOURCE))

        # A purge removes the enrollment state too; after it nothing is left to remove.
        purge = run(e2e.program_dir(agent) / "setup.exe", "--uninstall", agent, "--purge", "--console")
        self.assert_lines(purge, 0, f"{label} setup for Windows amd64.", REMOVED_LINE, "Setup finished.")
        self.assertNotIn(RETAINED_LINE, purge.out)
        self.assertFalse(e2e.data_dir(agent).exists())
        again = run(e2e.program_dir(agent) / "setup.exe", "--uninstall", agent, "--console")
        self.assert_lines(again, 1, "Setup failed: No installation owned by Vellumcrest Setup was found.", RETRY_LINE)

    @e2e.needs("Install-Collector", "Activate")
    def test_class_mode_configures_a_stopped_service_that_asks_by_computer_name(self):
        class_token = "vce_e2eClassImage0123456789"
        installer = self.configured(self.profile("telegraf", mode="class", token=class_token))
        result = run(installer, "--console")
        self.assert_lines(result, 0, "Class image configured. The service starts automatically on each clone.",
                          "Setup finished.")
        self.assertEqual([request["path"] for request in self.server.requests],
                         ["/payloads/" + e2e.CATALOG["telegraf"]["amd64"]["url"].rsplit("/", 1)[1]])
        self.assertEqual(service_state("vellumcrest-telegraf"), "STOPPED")
        self.assertIn(f'--config "{self.server.base}/agent/v1/telegraf/config?host=%COMPUTERNAME%"',
                      image_path("vellumcrest-telegraf"))
        environment = e2e.reg_values(f"{e2e.SERVICES_KEY}\\vellumcrest-telegraf")["Environment"][1]
        self.assertIn(f"TELEGRAF_CONTROLLER_TOKEN={class_token}", environment)
        self.assertNotIn("VELLUMCREST_INSTANCE_ID=", environment)
        self.assertEqual(receipt("telegraf")["instance_id"], "")
        self.assertNotIn("Vellumcrest-telegraf-activation", registered_tasks())

    @e2e.needs("Install-Collector", "Activate")
    def test_waiting_for_configuration_then_the_activation_task_starts_the_service(self):
        for agent in ("telegraf", "vector"):
            with self.subTest(agent=agent):
                e2e.reset_machine()
                self.waits_then_activates(agent)

    def waits_then_activates(self, agent):
        service = e2e.SERVICES[agent]
        self.enrolls(agent, config_status=204)
        result = run(self.configured(self.profile(agent)), "--console")
        self.assert_lines(result, 0, "Installed; waiting for configuration (HTTP 0). Setup will retry each minute.",
                          "Setup finished.")
        self.assertEqual(service_state(service), "STOPPED")
        task = registered_tasks()[f"Vellumcrest-{agent}-activation"]
        action = task["Actions"][0]
        self.assertEqual(action["Execute"], f'"{windows_program_dir(agent)}\\setup.exe"')
        self.assertEqual(action["Arguments"], f"--activate {agent} --quiet")

        self.needs_receipts_across_runs(result)
        # The server has the configuration now: the task's own command starts the service, after
        # a probe over TLS with the collector's credential.
        probes = len(self.server.requests_to("GET", f"/agent/v1/{agent}/config"))
        self.server.answer("GET", f"/agent/v1/{agent}/config", Answer(200, "[sources]\n"))
        activation = run(action["Execute"].strip('"'), *action["Arguments"].split(" "))
        self.assertEqual((activation.code, activation.out), (0, []), activation)
        self.assertEqual(service_state(service), "RUNNING")
        self.assertNotIn(f"Vellumcrest-{agent}-activation", registered_tasks())
        if agent == "vector":
            self.assertIn("Vellumcrest-vector-watchdog", registered_tasks())
        probe = self.server.requests_to("GET", f"/agent/v1/{agent}/config")[probes:]
        self.assertEqual([(request["tls"], request["headers"]["authorization"]) for request in probe],
                         [(True, "Bearer " + COLLECTOR_TOKENS[agent])])

    @e2e.needs("Install-Collector", "Activate", "Use-SetupProxy")
    def test_behind_a_proxy_the_install_enrolls_through_it_and_the_service_and_the_activation_task_use_it(self):
        # The server's name resolves only inside the proxy: whatever reaches the server under
        # that name went through it, over TLS checked for that name end to end.
        proxy = ConnectProxy(self.dir, {PROXY_ONLY_HOST: "127.0.0.1"})
        self.addCleanup(proxy.stop)
        self.enrolls("telegraf", config_status=204)
        profile = self.profile("telegraf")
        profile["agent_url"] = f"https://{PROXY_ONLY_HOST}:{e2e.PORT}/"
        result = run(self.configured(profile), "--proxy", proxy.url, "--console")
        self.assert_lines(result, 0, f"Connecting through the proxy {proxy.url} (given with --proxy).",
                          "Enrolling this machine...",
                          "Installed; waiting for configuration (HTTP 0). Setup will retry each minute.", "Setup finished.")
        tunnel = {"method": "CONNECT", "target": f"{PROXY_ONLY_HOST}:{e2e.PORT}", "proxy_authorization": False}
        self.assertIn(tunnel, proxy.requests())
        self.assertEqual(len(self.server.requests_to("POST", "/agent/v1/telegraf/enroll")), 1)
        self.assertEqual(len(self.server.requests_to("GET", "/agent/v1/telegraf/config")), 1)
        environment = e2e.reg_values(f"{e2e.SERVICES_KEY}\\vellumcrest-telegraf")["Environment"][1]
        # Wine's service manager does not hand this value to the service's process; Windows does.
        for line in (f"HTTPS_PROXY={proxy.url}", f"HTTP_PROXY={proxy.url}", "NO_PROXY=localhost,127.0.0.1,::1"):
            self.assertIn(line, environment)

        self.needs_receipts_across_runs(result)
        # The activation task's run has no --proxy: it takes the one the install saved.
        tunnels = len(proxy.requests())
        self.server.answer("GET", "/agent/v1/telegraf/config", Answer(200, "[agent]\n"))
        action = registered_tasks()["Vellumcrest-telegraf-activation"]["Actions"][0]
        activation = run(action["Execute"].strip('"'), *action["Arguments"].split(" "))
        self.assertEqual((activation.code, activation.out), (0, []), activation)
        self.assertIn(f" [activate] Connecting through the proxy {proxy.url} (saved by the install).",
                      e2e.setup_log("telegraf"))
        self.assertEqual(service_state("vellumcrest-telegraf"), "RUNNING")
        self.assertIn(tunnel, proxy.requests()[tunnels:])
        self.assertEqual(len(self.server.requests_to("GET", "/agent/v1/telegraf/config")), 2)

        # The runner that the bootstrapper carries gets it in the environment of its install
        # command; the stand-in records it.
        record = self.dir / "runner-record.txt"
        env = dict(e2e.os.environ, VELLUMCREST_STANDIN_RECORD=e2e.windows_path(record))
        runner_profile = dict(self.profile("vellumcrest-agent"), agent_url=profile["agent_url"])
        result = run(self.configured(runner_profile), "--proxy", proxy.url, "--console", env=env)
        self.assert_lines(result, 0, f"Connecting through the proxy {proxy.url} (given with --proxy).", "Setup finished.")
        self.assertEqual(json.loads(record.read_text().splitlines()[0])["https_proxy"], proxy.url)

    @e2e.needs("Install-Collector", "Activate", "Test-ProxyBypassed")
    def test_the_machines_winhttp_proxy_is_bypassed_for_a_server_on_its_bypass_list(self):
        # The server is reached under the machine's own name, which resolves to loopback here but
        # is none of the loopback names that always go directly: only the bypass list keeps it
        # from the proxy, which refuses everything.
        if not MACHINE_HOST_NAME or socket.gethostbyname(MACHINE_HOST) != "127.0.0.1":
            self.skipTest(f"this machine's name {MACHINE_HOST!r} does not resolve to 127.0.0.1")
        proxy = ConnectProxy(self.dir, {}, refuse=403)
        self.addCleanup(proxy.stop)
        self.addCleanup(clear_winhttp_proxy)
        proxy_address = proxy.url.removeprefix("http://")
        profile = dict(self.profile("telegraf"), agent_url=f"https://{MACHINE_HOST}:{e2e.PORT}/")

        set_winhttp_proxy(proxy_address, f"*.corp.example;{MACHINE_HOST.upper()}")
        self.enrolls("telegraf", config_status=204)
        result = run(self.configured(profile), "--console")
        self.assert_lines(result, 0, f"Connecting directly to {MACHINE_HOST}: the machine's WinHTTP proxy bypasses it.",
                          "Enrolling this machine...",
                          "Installed; waiting for configuration (HTTP 0). Setup will retry each minute.", "Setup finished.")
        self.assertEqual(proxy.requests(), [])
        self.assertEqual(len(self.server.requests_to("POST", "/agent/v1/telegraf/enroll")), 1)
        environment = e2e.reg_values(f"{e2e.SERVICES_KEY}\\vellumcrest-telegraf")["Environment"][1]
        self.assertIn(f"NO_PROXY=localhost,127.0.0.1,::1,.corp.example,{MACHINE_HOST}", environment)

        e2e.reset_machine()
        set_winhttp_proxy(proxy_address, "*.corp.example")
        result = run(self.configured(profile), "--console")
        # 20: a refusing proxy is a reason to try again later.
        self.assert_lines(result, 20, f"Connecting through the proxy {proxy.url} (the machine's WinHTTP proxy).",
                          f"Setup failed: The proxy {proxy.url} refused the connection to {MACHINE_HOST} with HTTP 403.",
                          RETRY_LINE)
        self.assertIn({"method": "CONNECT", "target": f"{MACHINE_HOST}:{e2e.PORT}", "proxy_authorization": False},
                      proxy.requests())
        self.assertEqual(len(self.server.requests_to("POST", "/agent/v1/telegraf/enroll")), 1)
        self.assertIsNone(receipt("telegraf"))

    @e2e.needs("Install-Collector", "Activate")
    def test_a_refused_credential_fails_and_keeps_the_activation_task(self):
        self.enrolls("telegraf", config_status=401)
        result = run(self.configured(self.profile("telegraf")), "--console")
        self.assert_lines(result, 1, "Enrolling this machine...", REFUSED, RETRY_LINE)
        self.assertEqual(service_state("vellumcrest-telegraf"), "STOPPED")
        self.assertIn("Vellumcrest-telegraf-activation", registered_tasks())
        self.assertEqual(receipt("telegraf")["token"], COLLECTOR_TOKENS["telegraf"])

    @e2e.needs("Install-Collector", "Activate")
    def test_a_failed_upgrade_restores_and_restarts_the_previous_service_command(self):
        self.enrolls("telegraf")
        profile = self.profile("telegraf")
        first = run(self.configured(profile), "--console")
        self.assert_lines(first, 0, RUNNING_LINE, "Setup finished.")
        previous = image_path("vellumcrest-telegraf")
        self.needs_receipts_across_runs(first)

        self.server.answer("GET", "/agent/v1/telegraf/config", Answer(401))
        next_version = e2e.NEXT_CATALOG["telegraf"]["version"]
        upgrade = run(self.configured(profile, template=SETUP_NEXT), "--console")
        self.assert_lines(upgrade, 1, f"Downloading telegraf {next_version}...", "Keeping the existing machine identity.",
                          "Restored the previous service command.")
        self.assertEqual(upgrade.out[-1], RETRY_LINE)
        # Under Wine the upgrade fails a step earlier, on the start type (NO_DELAYED_START_UNDER_WINE),
        # and the restore is the same; elsewhere it is the refused credential.
        if not any(e2e.NO_DELAYED_START_UNDER_WINE in line for line in upgrade.out):
            self.assertEqual(upgrade.out[-2], REFUSED)
        self.assertEqual(image_path("vellumcrest-telegraf"), previous)
        self.assertEqual(e2e.wait_service_state("vellumcrest-telegraf", "RUNNING"), "RUNNING")
        self.assertTrue((e2e.program_dir("telegraf") / next_version / "telegraf.exe").exists())
        starts = [record["command_line"] for record in e2e.agent_records("service-start")]
        self.assertEqual(len(starts), 2)
        self.assertTrue(all(f"\\{e2e.CATALOG['telegraf']['version']}\\telegraf.exe" in line for line in starts), starts)


    @e2e.needs("Install-Collector")
    def test_an_archive_entry_that_climbs_out_of_the_staging_folder_is_refused_and_writes_nothing(self):
        self.enrolls("telegraf")
        version = e2e.CLIMBING_CATALOG["telegraf"]["version"]
        result = run(self.configured(self.profile("telegraf"), template=e2e.SETUP_CLIMBING), "--console")
        self.assert_lines(result, 1, "Verified the archive checksum.",
                          f"Setup failed: The upstream archive holds an entry outside its folder: telegraf-{version}/../../../escaped.txt",
                          RETRY_LINE)
        for folder in (e2e.PROGRAM_DATA, e2e.PROGRAM_FILES):
            self.assertEqual(list(folder.rglob("escaped.txt")), [])
        self.assertFalse((e2e.data_dir("telegraf") / "extract").exists())
        self.assertFalse((e2e.program_dir("telegraf") / version).exists())
        self.assertEqual(self.server.requests_to("POST", "/agent/v1/telegraf/enroll"), [])

    @e2e.needs("Install-Collector")
    def test_a_download_that_runs_past_the_archive_size_stops_there(self):
        self.enrolls("telegraf")
        entry = e2e.CATALOG["telegraf"]["amd64"]
        # Streamed without a declared length, so only the count of what arrives can stop it.
        self.server.answer("GET", "/payloads/" + entry["url"].rsplit("/", 1)[1],
                           Answer(200, b"\0" * (entry["size"] + (16 << 20)), declare_length=False))
        version = e2e.CATALOG["telegraf"]["version"]
        result = run(self.configured(self.profile("telegraf")), "--console")
        self.assert_lines(result, 1, f"Downloading telegraf {version}...",
                          "Setup failed: The downloaded archive is larger than the payload catalog allows.", RETRY_LINE)
        self.assertEqual([path.name for path in e2e.data_dir("telegraf").iterdir() if ".zip" in path.name], [])
        self.assertEqual(self.server.requests_to("POST", "/agent/v1/telegraf/enroll"), [])


    @e2e.needs("Install-Collector", "Use-PayloadSources")
    def test_without_the_vendor_the_archive_beside_the_installer_is_used_only_while_it_matches(self):
        entry = e2e.CATALOG["telegraf"]["amd64"]
        name = entry["url"].rsplit("/", 1)[1]
        # The catalog's URL cannot be reached: every request for it fails.
        self.server.answer("GET", "/payloads/" + name, Answer(503, b"no route to the vendor"))
        installer = self.configured(self.profile("telegraf"))
        beside = installer.parent / name
        archive = (e2e.E2E / "payloads" / name).read_bytes()
        altered = bytearray(archive)
        altered[len(altered) // 2] ^= 1
        beside.write_bytes(bytes(altered))
        version = e2e.CATALOG["telegraf"]["version"]

        # The altered archive is passed over; the vendor's 503 then ends the run as one to try
        # again later.
        refused = run(installer, "--console")
        self.assertEqual(refused.code, 20, refused)
        digest_lines = [line for line in refused.out if line.startswith("The archive at ") and line.endswith(
            f"\\{name} does not match the pinned digest; it was not used.")]
        self.assertEqual(len(digest_lines), 1, refused)
        self.assert_lines(refused, 20, digest_lines[0], f"Downloading telegraf {version}...", RETRY_LINE)
        self.assertFalse((e2e.data_dir("telegraf") / f"telegraf-{version}-amd64.zip").exists())
        self.assertFalse((e2e.program_dir("telegraf") / version).exists())

        self.enrolls("telegraf")
        beside.write_bytes(archive)
        requests_before = len(self.server.requests_to("GET", "/payloads/" + name))
        installed = run(installer, "--console")
        using = [line for line in installed.out if line.startswith("Using the archive beside the installer: ")]
        self.assertEqual(len(using), 1, installed)
        self.assertTrue(using[0].endswith("\\" + name), using)
        self.assert_lines(installed, 0, using[0], "Verified the archive checksum.", RUNNING_LINE, "Setup finished.")
        self.assertFalse(any(line.startswith("Downloading") for line in installed.out), installed)
        self.assertEqual(len(self.server.requests_to("GET", "/payloads/" + name)), requests_before)
        self.assertEqual((e2e.data_dir("telegraf") / f"telegraf-{version}-amd64.zip").read_bytes(), archive)
        self.assertEqual(beside.read_bytes(), archive)

    @e2e.needs("Install-Collector")
    def test_an_enrollment_answer_past_one_mebibyte_is_refused_and_installs_nothing(self):
        # A valid answer, padded with the spaces JSON allows, sent as a stream without a length.
        answer = json.dumps({"token": COLLECTOR_TOKENS["telegraf"], "instance_id": "telegraf-instance-1"})
        self.server.answer("POST", "/agent/v1/telegraf/enroll",
                           Answer(200, (answer + " " * (16 << 20)).encode(), headers={"Content-Type": "application/json"},
                                  declare_length=False))
        result = run(self.configured(self.profile("telegraf")), "--console")
        self.assert_lines(result, 1, "Enrolling this machine...",
                          "Setup failed: The server's answer is larger than the 1 MiB that setup accepts; nothing of it was used.",
                          RETRY_LINE)
        self.assertIsNone(receipt("telegraf"))
        self.assertIsNone(service_state("vellumcrest-telegraf"))
        self.assertEqual(registered_tasks(), {})
        self.assertFalse(self.removal_entry("telegraf"))

if __name__ == "__main__":
    unittest.main()
