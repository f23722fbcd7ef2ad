"""What the window tests share: a fresh set of XDG directories, a window manager on the virtual X server
the test runs under (xvfb-run), the desktop program or its fixture started there, the fixture's report
file, typing into the window with xdotool, screenshots, and vaults prepared with zorv-headless."""

import json
import os
import pwd
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from headless_client import Headless  # noqa: E402
from memory_scan import command_name, process_tree  # noqa: E402

BUILD_DIR = os.environ["ZORV_BUILD_DIR"]
ZORV = os.path.join(BUILD_DIR, "apps", "desktop", "zorv")
FIXTURE = os.path.join(BUILD_DIR, "apps", "desktop", "zorv-shell-fixture")
PASSWORD = "correct horse battery staple"
MENU_BAR = 40  # at least the height of the window's menu bar: the page starts below it


def _running(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


# A wait's bound is for a program that never gets there, not a measure of its speed: a busy machine (two
# cores shared by four tests, or a load of 40 on eight) stretches every step several fold, so each bound a
# test gives is stretched as much.
PATIENCE = 3


def wait_until(predicate, timeout, what, step=0.1):
    deadline = time.monotonic() + timeout * PATIENCE
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


def run(*args, env=None, check=True, timeout=30):
    return subprocess.run(list(args), env=env, check=check, timeout=timeout, capture_output=True, text=True)


class OtherUser:
    """A system user of its own for a test that needs one other than root (what another process of the same
    user can do to the program); removed by `close`."""

    def __init__(self):
        self.name = "zorvt" + secrets.token_hex(6)
        # Another test adding or removing a user at the same moment holds the user database's lock.
        for attempt in range(5):
            made = run("useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                       "--shell", "/usr/sbin/nologin", self.name, check=False, timeout=60)
            if made.returncode == 0:
                break
            if attempt == 4:
                raise AssertionError(f"useradd failed: {made.stderr}")
            time.sleep(1)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid

    def popen_args(self):
        """What subprocess needs to run a command as this user."""
        return {"user": self.uid, "group": self.gid, "extra_groups": []}

    def close(self):
        for _attempt in range(5):
            if run("userdel", self.name, check=False, timeout=60).returncode in (0, 6):  # 6: no such user
                return
            time.sleep(1)


def other_user_folder(case):
    """For the test `case`: a user other than root and a temporary folder that user may pass through
    (0711), both removed when the test ends. Gives (user, folder)."""
    user = OtherUser()
    case.addCleanup(user.close)
    tmp = tempfile.TemporaryDirectory()
    case.addCleanup(tmp.cleanup)
    os.chmod(tmp.name, 0o711)
    return user, tmp.name


def other_user_session(case):
    """For the test `case`: a user other than root, a session of theirs with a window manager, and a vault
    where the real program looks for one; all removed when the test ends. Gives the session."""
    user = OtherUser()
    case.addCleanup(user.close)
    session = Session(user)
    case.addCleanup(session.close)
    session.start_wm()
    session.make_vault(path=os.path.join(session.data_dir, "vault.zorv"))
    return session


class Session:
    """Fresh XDG directories (data, runtime, config, cache, home) and a window manager, for one test class.
    With `user`, the directories are that user's and its processes may use the X display."""

    def __init__(self, user=None):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.user = user
        self.dirs = dirs = {name: os.path.join(root, name) for name in ("home", "data", "runtime", "config", "cache")}
        for path in dirs.values():
            os.makedirs(path, mode=0o700)
        self.env = dict(os.environ, HOME=dirs["home"], XDG_DATA_HOME=dirs["data"], XDG_RUNTIME_DIR=dirs["runtime"],
                        XDG_CONFIG_HOME=dirs["config"], XDG_CACHE_HOME=dirs["cache"], GTK_A11Y="none",
                        NO_AT_BRIDGE="1")
        self.env.pop("ZORV_VAULT", None)
        # Animations off, which the page reads as a wish for reduced motion: the lock screen's globe and
        # the scan lines over the page are otherwise drawn in software on every display frame, which was
        # a sixth to a third of what a window test cost the processor. No window test checks the motion.
        os.makedirs(os.path.join(dirs["config"], "gtk-3.0"))
        with open(os.path.join(dirs["config"], "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-enable-animations=false\n")
        self.data_dir = os.path.join(dirs["data"], "wemblo.zorv.desktop")
        self.wm = None
        if user is not None:
            os.chmod(root, 0o711)
            for path in dirs.values():
                os.chown(path, user.uid, user.gid)
            if os.environ.get("XAUTHORITY"):
                cookie = os.path.join(dirs["home"], ".Xauthority")
                shutil.copyfile(os.environ["XAUTHORITY"], cookie)
                os.chown(cookie, user.uid, user.gid)
                self.env["XAUTHORITY"] = cookie

    def start_wm(self):
        """openbox, so that windows get focus, frames and sizes as on a desktop."""
        # On two cores shared with browsers and other windows openbox can take well over ten seconds to
        # claim the screen, and at times gives up at once (status 1) while the new display is still
        # settling: one that exited is started again until the minute is up, and its last words are
        # what a failure reports.
        last_words = []

        def launch():
            # Its words go to a file: a pipe nobody reads could fill and stop it.
            self.wm_log = tempfile.TemporaryFile(mode="w+")
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=self.wm_log)

        def claimed():
            if self.wm.poll() is not None:
                self.wm_log.seek(0)
                last_words[:] = [f"status {self.wm.returncode}: {self.wm_log.read().strip()}"]
                launch()
                return False
            return "window id" in run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=self.env,
                                      check=False).stdout

        launch()
        try:
            wait_until(claimed, 60, "the window manager", step=0.25)
        except AssertionError as e:
            raise AssertionError(f"{e} (openbox exited with {last_words})") from None

    def close(self):
        if self.wm:
            self.wm.terminate()
            self.wm.wait(timeout=10)
        # The web content process can outlive the program by a moment and still write its shader cache
        # into the directory being removed: try again until it has gone.
        deadline = time.monotonic() + 10
        while True:
            try:
                self.tmp.cleanup()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def make_vault(self, items=(), auto_lock=None, path=None):
        """A vault at the floor key-derivation costs, made by zorv-headless; gives its path and item ids and
        keeps its recovery cards (2 of 3, each its words and checksum word in one text) in `cards`. With a
        `path` in a folder of its own, that folder is made and, like the vault, given to the session's user."""
        path = path or os.path.join(self.tmp.name, "vault.zorv")
        os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
        shell = Headless("--vault", path, "--floor-kdf")
        try:
            created = shell.ok("create_vault", {"password": PASSWORD, "k": 2, "n": 3})
            ids = [shell.ok("create_item", {"draft": draft})["id"] for draft in items]
            if auto_lock is not None:
                shell.ok("set_auto_lock_timeout", {"secs": auto_lock})
        finally:
            shell.stop()
        self.cards = [" ".join(card["words"] + [card["checksum_word"]]) for card in created["shares"]]
        folder = os.path.dirname(path)
        if self.user is not None and folder != self.tmp.name:
            for owned in (folder, *(os.path.join(folder, name) for name in os.listdir(folder))):
                os.chown(owned, self.user.uid, self.user.gid)
        return path, ids


class Program:
    """The fixture (or the real program) running in a session, with the fixture's report."""

    def __init__(self, session, real=False, env=None, args=(), executable=ZORV, stderr_path=None, wrapper=()):
        """`executable`: the real program at another place (an installed one); `stderr_path`: a file for
        its standard error, to be read while it runs; `wrapper`: a command the program runs under."""
        self.session = session
        self.report_path = os.path.join(session.tmp.name, f"report-{time.monotonic_ns()}.jsonl")
        open(self.report_path, "w").close()
        self.seen = 0
        command = [*wrapper, *([executable, *args] if real else [FIXTURE, "--report", self.report_path, *args])]
        self.env = dict(session.env, **(env or {}))
        as_user = {}
        if session.user is not None:
            # The session's user, on a private bus of its own (it may not use root's).
            os.chown(self.report_path, session.user.uid, session.user.gid)
            command = ["dbus-run-session", "--", *command]
            as_user = session.user.popen_args()
        stderr = subprocess.PIPE
        if stderr_path is not None:
            stderr = open(stderr_path, "w")
        self.proc = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=stderr, text=True,
                                     **as_user)
        if stderr_path is not None:
            stderr.close()
        self.real = real

    def pid(self, timeout=20):
        """The program's own process (under a private bus it is not the one started)."""
        name = os.path.basename(ZORV if self.real else FIXTURE)[:15]

        def find():
            for pid in process_tree(self.proc.pid):
                if command_name(pid) == name:
                    return pid
            return None
        return wait_until(find, timeout, "the program's process")

    def records(self):
        with open(self.report_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_for(self, match, timeout=20, what="a report line", since=None):
        """The first record after `since` (default: the last one returned) for which `match` holds."""
        start = self.seen if since is None else since

        def find():
            recs = self.records()
            for i in range(start, len(recs)):
                if match(recs[i]):
                    self.seen = i + 1
                    return recs[i]
            return None
        return wait_until(find, timeout, what)

    def mark(self):
        """Records from now on are new."""
        self.seen = len(self.records())
        return self.seen

    def window(self, timeout=20):
        return wait_until(lambda: main_windows(self.env), timeout, "the window")

    def focus(self):
        wid = self.window()[0]
        run("xdotool", "windowactivate", "--sync", wid, env=self.env, check=False)
        return wid

    def type_command(self, cmd, args=None, timeout=60):
        """Types "<cmd> <json>" into the fixture's input and gives the answer record. A loaded machine can
        garble typed keys or lose them all (the window not yet focused when they are sent); a line the
        page did not receive intact, or at all, is typed again."""
        self.type_line(cmd, args, timeout)
        return self.wait_for(lambda r: r.get("kind") == "answer" and r.get("cmd") == cmd, timeout,
                             f"the answer of {cmd}")["answer"]

    def lock(self, timeout=60):
        """Types "lock_vault": the locked page goes with its web process, so no answer comes; the page
        that replaces it hears "zorv://locked" and is ready for the next line. Gives the event's payload."""
        self.type_line("lock_vault", None, timeout)
        since = self.seen
        locked = self.wait_for(lambda r: r.get("kind") == "event" and r.get("name") == "zorv://locked", timeout,
                               "the locked event", since=since)
        self.wait_for(lambda r: r.get("kind") == "ready", timeout, "the page after the lock", since=since)
        return locked["payload"]

    def type_line(self, cmd, args=None, timeout=60):
        """Types "<cmd> <json>" and returns once the page has received it intact."""
        line = cmd + " " + json.dumps(args or {}, separators=(",", ":"))
        for _attempt in range(3):
            self.focus()
            self.mark()
            run("xdotool", "type", "--delay", "5", "--", line, env=self.env)
            run("xdotool", "key", "Return", env=self.env)
            self.typed_at = time.monotonic()  # the last input of the session
            try:
                typed = self.wait_for(lambda r: r.get("kind") == "typed", timeout / 2, f"the typed line of {cmd}")
            except AssertionError:
                continue
            if typed["line"] == line:
                return
        raise AssertionError(f"the page never received {line!r}")

    def events(self, name):
        return [r["payload"] for r in self.records() if r.get("kind") == "event" and r.get("name") == name]

    def stop(self, wait=10):
        """Ends the program with SIGTERM, and kills it if it has not ended within `wait` seconds."""
        # Under a private bus the program is a child of dbus-run-session, which does not end it when it
        # ends itself: the program is ended first, and killed if it is still there after.
        programs = []
        if self.session.user is not None and self.proc.poll() is None:
            name = os.path.basename(ZORV if self.real else FIXTURE)[:15]
            programs = [pid for pid in process_tree(self.proc.pid)[1:] if command_name(pid) == name]
        for pid in programs:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while programs and time.monotonic() < deadline and any(_running(pid) for pid in programs):
            time.sleep(0.05)
        if programs:
            # dbus-run-session ends its bus once the program has gone; ended itself before that, it
            # leaves the bus (and the accessibility bus it started) running after the test.
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=wait)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for pid in programs:
            if _running(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.proc.stdout.close()
        if self.proc.stderr is not None:
            self.proc.stderr.close()
        return self.proc.returncode


def start_sni_watcher(env):
    """The stand-in status-item watcher (sni_watcher.py), once it owns its name on the session bus: a program
    started after it finds it. Each line it prints from then on is a registered item's service."""
    watcher = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "sni_watcher.py")],
                               env=env, stdout=subprocess.PIPE, text=True)
    if watcher.stdout.readline().strip() != "watching":
        watcher.kill()
        watcher.wait()
        raise AssertionError("the status-item watcher did not start")
    return watcher


def main_windows(env):
    """The visible windows titled exactly "Zorv". xdotool matches names without regard to case, and GTK
    names its untitled helper windows (the 1 x 1 one a drop creates) after the program, "zorv"."""
    found = run("xdotool", "search", "--onlyvisible", "--name", "^Zorv$", env=env, check=False).stdout.split()
    return [wid for wid in found
            if run("xprop", "-id", wid, "WM_NAME", env=env, check=False).stdout.strip().endswith('= "Zorv"')]


def recording_opener(session, stay_secs=0):
    """A folder holding an `xdg-open` that appends its arguments as one JSON line to a log, then stays
    `stay_secs` (as one does while the browser it started runs) and appends the same line to the log's
    ".ended" file as it ends: (the folder for PATH, the log)."""
    bin_dir = os.path.join(session.tmp.name, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    log = os.path.join(session.tmp.name, "opened.log")
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write("#!/usr/bin/python3\nimport json, sys, time\n"
                f"open({log!r}, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n"
                f"time.sleep({stay_secs})\n"
                f"open({log + '.ended'!r}, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n")
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    return bin_dir, log


def opened_targets(log):
    """The argument lists the recording opener has logged so far, each once its line is whole (none before
    it first runs)."""
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def screenshot(env, path):
    run("import", "-window", "root", path, env=env)
    return path


def distinct_colours(path, crop=None):
    """The number of distinct colours of an image, or of its crop "WxH+X+Y": 1 for a blank one."""
    if crop is None:
        return int(run("identify", "-format", "%k", path).stdout.strip())
    return int(run("convert", path, "-crop", crop, "+repage", "-format", "%k", "info:").stdout.strip())


def window_geometry(env, wid):
    """(x, y, width, height) of a window as xdotool sees it."""
    out = run("xdotool", "getwindowgeometry", "--shell", wid, env=env).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def client_geometry(env, wid):
    """(x, y, width, height) of a window's own area on the screen, inside the frame the window manager
    draws around it (whose title bar and edges are drawn before the program draws anything)."""
    info = dict(line.strip().split(":", 1) for line in run("xwininfo", "-id", wid, env=env).stdout.splitlines()
                if ":" in line)
    return tuple(int(info[name]) for name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def have(tool):
    return shutil.which(tool) is not None


BUNDLE_ID = "wemblo.zorv.desktop"


def window_icons(env, wid):
    """The window's _NET_WM_ICON: {size: [ARGB as 32-bit numbers, row by row]} for each square icon."""
    out = run("xprop", "-len", "100000000", "-id", wid, "-notype", "32c", "_NET_WM_ICON", env=env).stdout
    _, _, numbers = out.partition("=")
    values = [int(v) for v in numbers.replace(",", " ").split()] if numbers.strip() else []
    icons, i = {}, 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        icons[width] = values[i + 2:i + 2 + width * height]
        i += 2 + width * height
    return icons


def png_argb(path):
    """A PNG's pixels as the window manager gets them: ARGB 32-bit numbers, row by row."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
    data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    out = []
    for y in range(pixbuf.get_height()):
        for x in range(pixbuf.get_width()):
            r, g, b = data[y * stride + x * n:y * stride + x * n + 3]
            a = data[y * stride + x * n + 3] if n == 4 else 255
            out.append(a << 24 | r << 16 | g << 8 | b)
    return out


def write_png(path, size, argb):
    """A square PNG of one colour (ARGB), as a stand-in icon that no drawing of ours could match."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
    pixel = bytes([(argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >> 24])
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(pixel * (size * size)), GdkPixbuf.Colorspace.RGB, True,
                                             8, size, size, size * 4)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    pixbuf.savev(path, "png", [], [])


def share_without_our_icon(root):
    """A stand-in for /usr/share (XDG_DATA_DIRS) that holds everything the system has but an installed
    Zorv icon: the theme lookup then finds the icon only where a test put it."""
    share = os.path.join(root, "share")
    icons = os.path.join(share, "icons")
    os.makedirs(os.path.join(icons, "hicolor"))
    for name in os.listdir("/usr/share"):
        if name != "icons":
            os.symlink(os.path.join("/usr/share", name), os.path.join(share, name))
    for name in os.listdir("/usr/share/icons"):
        if name != "hicolor":
            os.symlink(os.path.join("/usr/share/icons", name), os.path.join(icons, name))
    os.symlink("/usr/share/icons/hicolor/index.theme", os.path.join(icons, "hicolor", "index.theme"))
    return share


def status_item_property(service, name):
    """A property of a StatusNotifierItem, unpacked (pixmaps as [(width, height, bytes)])."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
    value = reply.unpack()[0]
    if name.endswith("Pixmap"):
        return [(w, h, bytes(data)) for w, h, data in value]
    return value
