"""The progress window of an interactive run under Wine: what it shows while the script runs,
that it cannot be closed then, its final states, the exit code it ends the process with, and
where it opens and how large it is drawn at another display density."""

import subprocess
import time
import unittest

import winetest
from setup_workspace import POWERSHELL, Workspace, windows_path

PROGRESS_CLASS = "VellumcrestSetupProgress"
WM_CLOSE = 0x0010
WM_COMMAND = 0x0111
WM_SYSCOMMAND = 0x0112
SC_CLOSE = 0xF060
# Where Wine 8 takes its display density from, for the processes that start after it is set.
DPI_KEY = r"HKCU\Control Panel\Desktop"


def control(window, control_id):
    return next(child for child in window["children"] if child["id"] == control_id)


def set_dpi(dpi):
    """Sets the density that Wine gives programs started from now on; None restores the default."""
    if dpi is None:
        args = ["delete", DPI_KEY, "/v", "LogPixels", "/f"]
    else:
        args = ["add", DPI_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"]
    subprocess.run(winetest.wine_command("reg", *args), check=dpi is not None, capture_output=True, timeout=60)


class ProgressWindow(Workspace):
    def window(self, title):
        window = winetest.show_window(title, PROGRESS_CLASS, wait_ms=30000)
        self.assertIsNotNone(window, f"no window titled {title!r}")
        return window

    def wait_for_log(self, title, text):
        deadline = time.monotonic() + 30
        while True:
            log = control(self.window(title), 0)["text"]
            if log == text or time.monotonic() > deadline:
                self.assertEqual(log, text)
                return
            time.sleep(0.2)

    def status_text(self, title):
        status = control(self.window(title), 2)
        self.assertEqual(status["class"], "Static")
        return status["text"]

    def start_confirmed_install(self, lines, exit_code):
        """Starts a configured installer whose script prints `lines` and then waits for the
        test's release before it ends with `exit_code`; answers the confirmation with OK."""
        release = self.dir / "release"
        release.unlink(missing_ok=True)
        self.standin_says(lines, exit_code)
        self.env["VC_STANDIN_WAIT_FOR"] = windows_path(release)
        process = winetest.start(self.configured_installer(), env=self.env)
        self.message_box(process)
        self.assertTrue(winetest.press(winetest.CAPTION, "OK", "#32770"))
        return process, release

    def test_a_run_that_succeeds(self):
        self.check_run(0, "Vellumcrest Setup - complete")

    def test_a_run_that_fails(self):
        self.check_run(3, "Vellumcrest Setup - needs attention")

    def assert_centred(self, window):
        """The window's middle is that of its monitor's work area, to within a pixel or two."""
        left, top, right, bottom = window["rect"]
        area_left, area_top, area_right, area_bottom = window["work_area"]
        self.assertLessEqual(abs((left + right) - (area_left + area_right)), 4, window)
        self.assertLessEqual(abs((top + bottom) - (area_top + area_bottom)), 4, window)

    def check_run(self, exit_code, final_title):
        process, release = self.start_confirmed_install(["Checking the machine.", "", "Enrolled."], exit_code)
        running = self.window("Vellumcrest Setup - Vector")
        self.assertEqual(running["style"] & 0x00CF0000, 0x00CA0000)  # caption, system menu, minimise
        self.assertEqual((running["width"], running["height"]), (720, 480))
        self.assert_centred(running)
        log, close = control(running, 0), control(running, 1)
        self.assertEqual((log["class"], log["style"] & 0x50200844), ("Edit", 0x50200844))
        self.assertEqual((close["class"], close["text"], close["enabled"]), ("Button", "Close", False))
        # Wine cannot read another process's menus, so the system menu's Close item is
        # checked by its effect below (WM_SYSCOMMAND SC_CLOSE changes nothing).
        self.wait_for_log("Vellumcrest Setup - Vector", "Checking the machine.\r\n\r\nEnrolled.\r\n")

        # No way to close the window while the run is under way.
        for message, wparam in ((WM_CLOSE, 0), (WM_COMMAND, 1), (WM_SYSCOMMAND, SC_CLOSE)):
            winetest.probe("send", "--title", "Vellumcrest Setup - Vector", "--message", message,
                           "--wparam", wparam, "--lparam", 0)
        time.sleep(0.5)
        self.assertIsNone(process.poll())
        self.assertIsNotNone(self.window("Vellumcrest Setup - Vector"))
        # The line beside Close counts the time the run takes, so a long step shows it goes on.
        first = self.status_text("Vellumcrest Setup - Vector")
        self.assertRegex(first, r"^Running for \d+:\d\d$")
        deadline = time.monotonic() + 30
        while self.status_text("Vellumcrest Setup - Vector") == first and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertRegex(self.status_text("Vellumcrest Setup - Vector"), r"^Running for \d+:\d\d$")
        self.assertNotEqual(self.status_text("Vellumcrest Setup - Vector"), first)
        if exit_code == 0:
            winetest.screenshot("progress-window-running")

        release.write_text("go")
        finished = self.window(final_title)
        self.assertTrue(control(finished, 1)["enabled"])
        self.assertEqual(control(finished, 2)["text"], "")
        winetest.screenshot(f"progress-window-finished-{exit_code}")
        self.assertTrue(winetest.press(final_title, "Close", PROGRESS_CLASS))
        code, _, _ = winetest.wait_exit(process)
        self.assertEqual(code, exit_code)

    def start_a_three_line_run(self):
        """An install whose window shows three lines and waits for the release."""
        process, release = self.start_confirmed_install(["Checking the machine.", "Enrolled.", "Starting."], 0)
        self.wait_for_log("Vellumcrest Setup - Vector", "Checking the machine.\r\nEnrolled.\r\nStarting.\r\n")
        return process, release

    def finish_run(self, process, release):
        release.write_text("go")
        self.window("Vellumcrest Setup - complete")
        self.assertTrue(winetest.press("Vellumcrest Setup - complete", "Close", PROGRESS_CLASS))
        self.assertEqual(winetest.wait_exit(process)[0], 0)

    def window_of_a_run(self, screenshot=None):
        """The running window of a three-line install, as the probe sees it; the run is then let
        finish and closed."""
        process, release = self.start_a_three_line_run()
        window = self.window("Vellumcrest Setup - Vector")
        if screenshot:
            winetest.screenshot(screenshot)
        self.finish_run(process, release)
        return window

    def assert_half_as_large_again(self, measure, normal_value, large_value):
        """LARGE_VALUE is 1.5 times NORMAL_VALUE, to the pixel it rounds to."""
        self.assertLessEqual(abs(large_value - 1.5 * normal_value), 1, f"{measure}: {normal_value} {large_value}")

    def assert_controls_half_as_large_again(self, normal, large):
        for control_id in (0, 1, 2):
            normal_control, large_control = control(normal, control_id), control(large, control_id)
            self.assert_half_as_large_again("control width", normal_control["width"], large_control["width"])
            self.assert_half_as_large_again("control height", normal_control["height"], large_control["height"])
        # The font, by the height of a line of the log.
        self.assertGreater(control(normal, 0)["line_height"], 0)
        self.assert_half_as_large_again("line height", control(normal, 0)["line_height"],
                                        control(large, 0)["line_height"])

    def test_at_150_percent_the_window_and_its_text_are_half_as_large_again(self):
        normal = self.window_of_a_run()
        self.addCleanup(set_dpi, None)
        set_dpi(144)
        large = self.window_of_a_run(screenshot="progress-window-150-percent")
        self.assert_centred(large)
        self.assert_half_as_large_again("client width", normal["client_width"], large["client_width"])
        self.assert_half_as_large_again("client height", normal["client_height"], large["client_height"])
        self.assert_controls_half_as_large_again(normal, large)

    def test_a_change_of_density_lays_the_window_out_anew_in_the_suggested_rectangle(self):
        process, release = self.start_a_three_line_run()
        title = "Vellumcrest Setup - Vector"
        normal = self.window(title)
        left, top, right, bottom = normal["rect"]
        suggested = [left, top, left + round(1.5 * (right - left)), top + round(1.5 * (bottom - top))]

        def change_density(dpi, rect):
            code, _ = winetest.probe("dpi-changed", "--title", title, "--dpi", dpi, "--rect", ",".join(map(str, rect)))
            self.assertEqual(code, 0)
            window = self.window(title)
            self.assertEqual(window["rect"], rect)
            return window

        self.assert_controls_half_as_large_again(normal, change_density(144, suggested))
        back = change_density(96, normal["rect"])
        self.assertEqual([(c["width"], c["height"], c.get("line_height")) for c in back["children"]],
                         [(c["width"], c["height"], c.get("line_height")) for c in normal["children"]])
        self.finish_run(process, release)

    def test_a_long_log_keeps_every_line_and_ends_with_the_reason(self):
        lines = [f"{n:05} " + "x" * 60 for n in range(1600)] + ["Setup failed: The agent service did not start."]
        self.assertGreater(sum(len(line) + 2 for line in lines), 100000)
        process, release = self.start_confirmed_install(lines, 1)
        release.write_text("go")
        title = "Vellumcrest Setup - needs attention"
        self.window(title)
        self.wait_for_log(title, "".join(line + "\r\n" for line in lines))
        log = control(self.window(title), 0)
        # The reason is in view: the log is scrolled to its end (about 25 lines fit).
        self.assertGreater(log["first_visible_line"], len(lines) - 30)
        winetest.screenshot("progress-window-long-log")
        self.assertTrue(winetest.press(title, "Close", PROGRESS_CLASS))
        self.assertEqual(winetest.wait_exit(process)[0], 1)

    def test_failed_powershell_start_needs_attention(self):
        hidden = POWERSHELL.with_name("powershell.hidden")
        POWERSHELL.rename(hidden)
        self.addCleanup(hidden.rename, POWERSHELL)
        process = winetest.start(winetest.SETUP, "--uninstall", "alloy", env=self.env)
        self.message_box(process)
        self.assertTrue(winetest.press(winetest.CAPTION, "OK", "#32770"))
        finished = self.window("Vellumcrest Setup - needs attention")
        self.assertRegex(control(finished, 0)["text"],
                         r"^Setup failed: starting Windows PowerShell 5\.1: .+ \(os error 2\)\r\n$")
        self.assertTrue(winetest.press("Vellumcrest Setup - needs attention", "Close", PROGRESS_CLASS))
        self.assertEqual(winetest.wait_exit(process)[0], 1)


if __name__ == "__main__":
    unittest.main()
