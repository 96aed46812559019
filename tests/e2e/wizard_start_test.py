#!/usr/bin/python3
"""End-to-end tests of the wizard's start: the built korvana-join, without -i,
inside the simulated Korvana client (tests/e2e/e2e_test.py has the helpers).

    tests/e2e/wizard_start_test.py PATH/TO/korvana-join [unittest arguments]

Without a display the wizard says so and ends with 1 instead of dumping
core; with a platform that needs none it starts; on a fresh X server that
resets when its last client leaves (Xvfb's default, as under xvfb-run) it
opens its window every time, and starts no session bus of its own; without
root it refuses in a message box and ends with 1. Nothing reaches the
platform. Exits with 77 (skipped) where the client cannot be built.
"""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import e2e_test
from e2e_test import SIM, E2eCase, Run

TITLE = "Ввод компьютера в домен Korvana"
NO_DISPLAY = ("korvana-join: не найден графический дисплей; для работы в консоли запустите "
              "программу с ключом -i.")
ROOT_REQUIRED = ("korvana-join: Для ввода компьютера в домен и вывода из него нужны права "
                 "администратора. Запустите программу через pkexec /usr/sbin/korvana-join или sudo.")
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
NOBODY_UID = 65534
# Qt's Wayland plugins, where Debian puts them (package qtwayland5).
WAYLAND_PLUGINS = "/usr/lib/*/qt5/plugins/platforms/libqwayland-*.so"


def environment(home, **variables):
    """This process's environment without any display or platform choice, with
    `variables` added, and a home and runtime folder of the test's own, so
    that Qt leaves nothing behind."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                           "XAUTHORITY")}
    env.update(HOME=home, XDG_RUNTIME_DIR=home, **variables)
    return env


def own_lines(text):
    """The lines of standard error that the program wrote itself; Qt adds
    warnings of its own."""
    return [line for line in text.splitlines() if line.startswith("korvana-join: ")]


class Started:
    """korvana-join started in a fresh simulated client, running while the
    test looks at it. `prefix` goes before the program, e.g. a change of user."""

    def __init__(self, scratch, options=(), prefix=(), env=None):
        self.paths = {name: os.path.join(scratch, name)
                      for name in ("journal", "files", "pid", "stdout", "stderr")}
        # The program's PID, written by the shell that then becomes it.
        become = ['/bin/sh', '-c', 'echo $$ >"$0"; exec "$@"', self.paths["pid"]]
        command = [SIM, "--journal", self.paths["journal"], "--files", self.paths["files"], "--"]
        with open(self.paths["stdout"], "wb") as out, open(self.paths["stderr"], "wb") as err:
            self.process = subprocess.Popen(command + become + list(prefix) + [e2e_test.PROGRAM]
                                            + list(options), stdout=out, stderr=err, env=env)

    def pid(self, timeout=30):
        """The program's PID, once it runs."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.process.poll() is None:
            if os.path.exists(self.paths["pid"]):
                with open(self.paths["pid"], encoding="ascii") as f:
                    text = f.read()
                if text.endswith("\n"):
                    return int(text)
            time.sleep(0.05)
        raise AssertionError("the program did not start")

    def wait(self, timeout=30):
        """Waits for the end; sets status, stdout, stderr and calls as Run does."""
        self.status = self.process.wait(timeout=timeout)
        with open(self.paths["stdout"], encoding="utf-8", errors="replace") as f:
            self.stdout = f.read()
        with open(self.paths["stderr"], encoding="utf-8", errors="replace") as f:
            self.stderr = f.read()
        self.calls = None  # the client was never built
        if os.path.exists(self.paths["files"]):
            with open(self.paths["journal"], encoding="ascii") as f:
                self.calls = [line for line in f]
        return self

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def __repr__(self):
        return (f"<status {getattr(self, 'status', None)}\nstderr:\n{getattr(self, 'stderr', '')}"
                f"calls: {getattr(self, 'calls', None)}>")


# Keycodes of media keys that no test presses, lent to the characters that
# the keyboard map lacks.
SPARE_KEYCODES = range(208, 256)


def map_characters(display, text):
    """Puts each character of `text` beyond ASCII on a spare keycode of the
    keyboard map of the X server `display`, so that `xdotool type` finds it
    there. Otherwise xdotool maps a scratch keycode to each such character
    for one key press, and the window, which reads the map anew after each
    change, may read it after the change back: the character is lost or
    another one typed. (tests/gui_app/screenshots.sh uses it too.)"""
    characters = sorted({c for c in text if ord(c) > 0x7e})
    if not characters:
        return
    if len(characters) > len(SPARE_KEYCODES):
        raise AssertionError(f"more characters beyond ASCII than spare keycodes: {text!r}")
    dump = subprocess.run(["xkbcomp", "-xkb", display, "-"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          check=True, text=True).stdout
    start = dump.index("xkb_symbols")
    end = dump.index("\n};", start)
    symbols = dump[start:end]
    for keycode, character in zip(SPARE_KEYCODES, characters):
        symbols = re.sub(rf"\n\s*key <I{keycode}> {{[^}}]*}};", "", symbols)
        symbols += f"\n    key <I{keycode}> {{ [ U{ord(character):04X} ] }};"
    subprocess.run(["xkbcomp", "-w", "0", "-", display], input=dump[:start] + symbols + dump[end:],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, text=True)


class Xvfb:
    """A virtual X display of the test's own, without access control. It
    resets when its last client leaves, as Xvfb does by default. With
    `audit`, the server's record of its clients goes to that file."""

    def __init__(self, audit=None):
        read_end, write_end = os.pipe()
        log = open(audit, "wb") if audit else subprocess.DEVNULL
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                         "1280x800x24", "-nolisten", "tcp"]
                                        + (["-audit", "2"] if audit else []),
                                        pass_fds=(write_end,),
                                        stdout=subprocess.DEVNULL, stderr=log)
        if audit:
            log.close()
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.process.kill()
            self.process.wait()
            raise unittest.SkipTest("Xvfb did not start")
        self.display = ":" + number

    def map_characters(self, text):
        """See map_characters below."""
        map_characters(self.display, text)

    def xdotool(self, *arguments, timeout=20):
        return subprocess.run(["xdotool"] + list(arguments), env=dict(os.environ, DISPLAY=self.display),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                              check=True).stdout.decode().split()

    def windows_titled(self, title, timeout=20):
        """The visible windows titled `title`, once there is one; none after
        `timeout` seconds. Asks every 50 ms (xdotool's own --sync waits
        half a second between looks)."""
        deadline = time.monotonic() + timeout
        while True:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                   env=dict(os.environ, DISPLAY=self.display),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20)
            if found.stdout.split() or time.monotonic() > deadline:
                return found.stdout.decode().split()
            time.sleep(0.05)

    def close(self):
        self.process.terminate()
        self.process.wait()


class WizardStartCase(E2eCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.scratch)
        os.chmod(self.scratch, 0o711)  # the home below, for a program that is not root
        # The program's home and runtime folder; 0700 as Qt wants it.
        self.home = os.path.join(self.scratch, "home")
        os.mkdir(self.home, 0o700)


class NoDisplayTest(WizardStartCase):
    def test_without_a_display_the_wizard_says_so_and_ends_with_1_before_anything_runs(self):
        # (what, variables): each leaves Qt's chosen platform without a display.
        cases = [
            ("nothing set: xcb, and no DISPLAY", {}),
            ("an X display that nothing serves", {"DISPLAY": ":65000"}),
            ("a Wayland session without Wayland or X", {"XDG_SESSION_TYPE": "wayland"}),
            ("wayland chosen, without WAYLAND_DISPLAY", {"QT_QPA_PLATFORM": "wayland"}),
        ]
        # A Wayland session whose compositor has gone, and one whose socket
        # takes connections where Qt has no Wayland plugin: Qt would abort on
        # the first and go on to X on the second.
        cases.append(("a Wayland session whose compositor has gone",
                      {"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-9"}))
        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listening.close)
        listening.bind(os.path.join(self.home, "wayland-7"))
        listening.listen(8)
        if not glob.glob(WAYLAND_PLUGINS):
            cases.append(("a compositor's socket without Qt's Wayland plugin",
                          {"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-7"}))
        for what, variables in cases:
            with self.subTest(what):
                # The join options are ignored by the wizard and change nothing.
                run = Run(["-c", "corp.example.test"], env=environment(self.home, **variables))
                self.assertEqual(run.status, 1, run)
                self.assertEqual(run.stderr, NO_DISPLAY + "\n", run)
                self.assertEqual(run.stdout, "", run)
                self.assertEqual(run.calls, [], run)


class PlatformTest(WizardStartCase):
    def test_with_a_platform_that_needs_no_display_the_wizard_starts(self):
        started = Started(self.scratch, env=environment(self.home, QT_QPA_PLATFORM="offscreen"))
        self.addCleanup(started.stop)
        pid = started.pid()
        time.sleep(1)
        self.assertIsNone(started.process.poll(), "the wizard ended by itself")
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), e2e_test.PROGRAM)
        # The wizard waits in its data-entry window; a signal ends it.
        os.kill(pid, signal.SIGTERM)
        run = started.wait()
        self.assertNotIn(run.status, (0, 1), run)
        self.assertEqual(own_lines(run.stderr), [], run)
        self.assertEqual(run.calls, [], run)


# Run inside the simulated client (whose /usr is its own) before the
# program, with the record file as $0: the D-Bus library's autolaunch runs
# /usr/bin/dbus-launch to start a session bus, which would outlive the
# program. This stand-in only notes that it was asked.
DBUS_LAUNCH_STUB = r"""printf '#!/bin/sh\necho "$*" >>%s\nexit 1\n' "$0" >/usr/bin/dbus-launch
chmod 755 /usr/bin/dbus-launch
exec "$@"
"""


class ResettingServerTest(WizardStartCase):
    def test_on_a_fresh_resetting_x_server_the_wizard_opens_its_window_every_time(self):
        # The program is each server's first and only client, as under
        # xvfb-run; a connection that it closed before Qt's own would reset
        # the server under Qt. No session bus is given, as under pkexec.
        for tool in ("Xvfb", "xdotool"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is missing (scripts/install-deps installs it)")
        launches = os.path.join(self.scratch, "dbus-launch")
        audit = os.path.join(self.scratch, "audit")
        env = environment(self.home)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # Every other start in a Wayland session whose compositor has gone:
        # Qt goes on to X.
        gone = {"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-9"}
        for start in range(1, 21):
            with self.subTest(start=start):
                scratch = os.path.join(self.scratch, f"start-{start}")
                os.mkdir(scratch)
                xvfb = Xvfb(audit)
                try:
                    started = Started(scratch, prefix=["/bin/sh", "-c", DBUS_LAUNCH_STUB,
                                                            launches],
                                      env=dict(env, DISPLAY=xvfb.display,
                                               **(gone if start % 2 == 0 else {})))
                    try:
                        self.wait_for_client(audit, started)
                        # The program holds its connection now, so looking
                        # cannot reset the server under it.
                        self.assertEqual(len(xvfb.windows_titled(TITLE)), 1)
                        # The wizard waits in its data-entry window; a
                        # signal ends it.
                        os.kill(started.pid(), signal.SIGTERM)
                        run = started.wait()
                    finally:
                        started.stop()
                    self.assertEqual(own_lines(run.stderr), [], run)
                    self.assertEqual(run.calls, [], run)
                finally:
                    xvfb.close()
        self.assertFalse(os.path.exists(launches), "the D-Bus library autolaunched a session bus")

    def wait_for_client(self, audit, started, timeout=20):
        """Waits until the server's audit names the program as a client."""
        pid = started.pid()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with open(audit, encoding="utf-8", errors="replace") as f:
                if f" pid={pid} " in f.read():
                    return
            if started.process.poll() is not None:
                self.fail(f"the program ended before it reached the server: {started.wait()}")
            time.sleep(0.02)
        self.fail("the program never reached the server")


class RootTest(WizardStartCase):
    def test_without_root_the_wizard_refuses_in_a_box_and_on_standard_error_and_ends_with_1(self):
        for tool in ("Xvfb", "xdotool", "setpriv"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is missing (scripts/install-deps installs it)")
        os.chown(self.home, NOBODY_UID, NOBODY_UID)
        xvfb = Xvfb()
        self.addCleanup(xvfb.close)
        started = Started(self.scratch, prefix=NOBODY,
                          env=environment(self.home, DISPLAY=xvfb.display))
        self.addCleanup(started.stop)

        boxes = xvfb.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{TITLE}$")
        self.assertEqual(len(boxes), 1, "one window, the box, and no wizard window")
        self.assertIsNone(started.process.poll(), "the box shows while the program waits")
        # Return presses the box's one button.
        xvfb.xdotool("windowfocus", "--sync", boxes[0], "key", "Return")
        run = started.wait()
        self.assertEqual(run.status, 1, run)
        self.assertEqual(own_lines(run.stderr), [ROOT_REQUIRED], run)
        self.assertEqual(run.stdout, "", run)
        self.assertEqual(run.calls, [], run)


if __name__ == "__main__":
    e2e_test.main(__doc__)
