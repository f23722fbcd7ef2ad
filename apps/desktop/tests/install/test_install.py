#!/usr/bin/env python3
"""Zorv installed as a Linux application. `cmake --install` (with DESTDIR and a prefix of its own) lays
out exactly the program, the library WebKit loads into the page's processes, the desktop entry, the icon
at every size and the AppStream metadata; the entry and the metadata pass Debian's validators; the entry
starts the installed program through the desktop's launcher (gtk-launch); the icons are the page's
product mark. The installed program, run by a user of its own, loads that library from root's folder
under the prefix into its web process and writes no copy of its own, and once the installed tree is the
user's (who could put a module beside it) it loads the copy it checks in its runtime directory instead.
cpack builds
zorv_<version>_<arch>.deb whose files are exactly the installed ones and whose library dependencies
dpkg-shlibdeps computed; unpacked with `dpkg -x` its bin/zorv shows the window, with the icon by name.
Everything is written under the build directory."""

import configparser
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from desktop_harness import (BUILD_DIR, BUNDLE_ID, OtherUser, Program, Session,  # noqa: E402
                             distinct_colours, main_windows, run, screenshot, start_sni_watcher, status_item_property,
                             wait_until, window_geometry, window_icons)
from memory_scan import command_name, process_tree  # noqa: E402

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
CMAKE = os.environ.get("ZORV_CMAKE", "cmake")
CPACK = os.environ.get("ZORV_CPACK", "cpack")
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
GUARD = os.path.join("lib", "zorv", "web-process", "zorv-web-process-guard.so")


def project_version():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", f.read(), re.M).group(1)


def expected_files(prefix):
    files = {f"{prefix}/bin/zorv", f"{prefix}/{GUARD}", f"{prefix}/share/applications/{BUNDLE_ID}.desktop",
             f"{prefix}/share/metainfo/{BUNDLE_ID}.metainfo.xml",
             f"{prefix}/share/icons/hicolor/scalable/apps/{BUNDLE_ID}.svg"}
    files |= {f"{prefix}/share/icons/hicolor/{s}x{s}/apps/{BUNDLE_ID}.png" for s in SIZES}
    return files


def files_under(root):
    """Every non-directory below `root`, as absolute paths of the installed system."""
    found = set()
    for dirpath, _, names in os.walk(root):
        for name in names:
            found.add("/" + os.path.relpath(os.path.join(dirpath, name), root))
    return found


def install(prefix, destdir=None):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    run(CMAKE, "--install", BUILD_DIR, "--prefix", prefix, env=env, timeout=120)


def desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    parser.read(path)
    return parser["Desktop Entry"]


def start_and_find_window(session, env, start):
    """Runs `start`, then waits for the one window titled Zorv; gives the window and its process id."""
    start()
    wid = wait_until(lambda: main_windows(env), 30, "the window")[0]
    pid = int(run("xdotool", "getwindowpid", wid, env=env).stdout)
    return wid, pid


def stop(pid):
    try:
        os.kill(pid, 15)
    except ProcessLookupError:
        return
    def ended():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().split()[2] == "Z"
        except FileNotFoundError:
            return True
    wait_until(ended, 15, "the program to end")


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(dir=BUILD_DIR, prefix="install-test-")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_install_with_destdir_lays_out_exactly_the_application(self):
        destdir = os.path.join(self.work.name, "destdir")
        install("/opt/zorv", destdir)
        self.assertEqual(files_under(destdir), expected_files("/opt/zorv"))
        share = os.path.join(destdir, "opt", "zorv", "share")

        entry_path = os.path.join(share, "applications", f"{BUNDLE_ID}.desktop")
        check = run("desktop-file-validate", entry_path, check=False)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertNotIn("error:", check.stdout)
        entry = desktop_entry(entry_path)
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Zorv")
        # The prefix given when installing; WebKit's allocator variable set, so that the program need not
        # start itself again to set it.
        self.assertEqual(entry["Exec"], "env Malloc=1 /opt/zorv/bin/zorv")
        self.assertEqual(entry["TryExec"], "/opt/zorv/bin/zorv")
        self.assertEqual(entry["Icon"], BUNDLE_ID)
        self.assertEqual(entry["Categories"], "Utility;Security;")
        self.assertEqual(entry["StartupWMClass"], "zorv")
        self.assertEqual(entry["X-GNOME-SingleWindow"], "true")

        metainfo = os.path.join(share, "metainfo", f"{BUNDLE_ID}.metainfo.xml")
        check = run("appstreamcli", "validate", "--no-net", metainfo, check=False)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        component = ET.parse(metainfo).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), BUNDLE_ID)
        self.assertEqual(component.find("launchable").text, f"{BUNDLE_ID}.desktop")
        self.assertEqual(component.findtext("provides/binary"), "zorv")
        # The releases are the page's release notes, the newest one the build's own version.
        with open(os.path.join(SOURCE, "apps", "desktop", "frontend", "public", "whats-new.json")) as f:
            notes = json.load(f)["releases"]
        releases = component.findall("releases/release")
        self.assertEqual([(r.get("version"), r.get("date")) for r in releases],
                         [(n["version"], n["date"]) for n in notes])
        self.assertEqual(releases[0].get("version"), project_version())
        self.assertEqual([li.text for li in releases[0].findall("description/ul/li")],
                         [item for section in notes[0]["sections"] for item in section["items"]])

    def test_icons_are_the_product_mark_at_every_size(self):
        import gi
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf
        destdir = os.path.join(self.work.name, "icons")
        install("/usr", destdir)
        theme = os.path.join(destdir, "usr", "share", "icons", "hicolor")
        for size in SIZES:
            info, width, height = GdkPixbuf.Pixbuf.get_file_info(os.path.join(theme, f"{size}x{size}", "apps",
                                                                              f"{BUNDLE_ID}.png"))
            self.assertEqual((info.get_name(), width, height), ("png", size, size))
        # The scalable icon draws the page's own mark: every stroke of the page's component, unchanged.
        with open(os.path.join(SOURCE, "apps", "desktop", "frontend", "src", "root", "ProductMark.svelte")) as f:
            mark = f.read()
        with open(os.path.join(theme, "scalable", "apps", f"{BUNDLE_ID}.svg")) as f:
            icon = f.read()
        strokes = re.findall(r'<path d="[^"]+"|<circle cx="\d+" cy="\d+" r="\d+"', mark)
        self.assertGreaterEqual(len(strokes), 4)
        for stroke in strokes:
            self.assertIn(stroke, icon)
        self.assertEqual(ET.fromstring(icon).tag, "{http://www.w3.org/2000/svg}svg")

    def test_the_launcher_starts_the_installed_program(self):
        prefix = os.path.join(self.work.name, "prefix")
        install(prefix)
        session = Session()
        self.addCleanup(session.close)
        session.start_wm()
        env = dict(session.env, XDG_DATA_DIRS=f"{prefix}/share:/usr/share")
        # gtk-launch ends once it has started the program (which must not hold its output open).
        wid, pid = start_and_find_window(session, env, lambda: subprocess.run(
            ["gtk-launch", f"{BUNDLE_ID}.desktop"], env=env, check=True, timeout=30, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL))
        self.addCleanup(stop, pid)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.join(prefix, "bin", "zorv"))
        self.assertIn('"zorv", "zorv"', run("xprop", "-id", wid, "WM_CLASS", env=env).stdout)


class InstalledGuard(unittest.TestCase):
    """Where the installed program's web process loads the guard from, seen in its memory map."""

    def setUp(self):
        # Under the build directory, open to the user that runs the program.
        self.work = tempfile.TemporaryDirectory(dir=BUILD_DIR, prefix="guard-test-")
        self.addCleanup(self.work.cleanup)
        os.chmod(self.work.name, 0o755)
        self.prefix = os.path.join(self.work.name, "prefix")
        install(self.prefix)
        self.user = OtherUser()
        self.addCleanup(self.user.close)

    def guard_loaded(self):
        """Runs the installed program as the user; gives the guard's paths in its web process's map, and
        the copy of its own in its runtime directory (none when it wrote none)."""
        session = Session(self.user)
        self.addCleanup(session.close)
        session.start_wm()
        program = Program(session, real=True, executable=os.path.join(self.prefix, "bin", "zorv"))
        try:
            pid = program.pid(timeout=30)

            def mapped():
                for child in process_tree(pid):
                    if command_name(child) != "WebKitWebProces":
                        continue
                    with open(f"/proc/{child}/maps") as f:
                        found = {line.split(None, 5)[5].strip() for line in f
                                 if line.rstrip().endswith("zorv-web-process-guard.so")}
                    if found:
                        return found
                return None
            found = wait_until(mapped, 60, "the guard in the web process")
        finally:
            program.stop()
        copy = os.path.join(session.dirs["runtime"], "zorv", "web-process", os.path.basename(GUARD))
        return found, copy if os.path.exists(copy) else None

    def test_the_installed_program_loads_the_guard_from_roots_folder_only(self):
        installed = os.path.join(self.prefix, GUARD)
        st = os.stat(installed)
        self.assertEqual((st.st_uid, st.st_mode & 0o022), (0, 0))
        above = os.path.dirname(installed)
        while True:
            st = os.stat(above)
            if st.st_uid != 0 or (st.st_mode & 0o022 and not st.st_mode & 0o1000):
                self.skipTest(f"{above} is not root's alone: the installed folder cannot be trusted here")
            if above == "/":
                break
            above = os.path.dirname(above)

        self.assertEqual(self.guard_loaded(), ({installed}, None))

        # The tree made the user's: a module of the user's could sit beside the guard there.
        run("chown", "-R", f"{self.user.uid}:{self.user.gid}", self.prefix)
        found, copy = self.guard_loaded()
        self.assertIsNotNone(copy)
        self.assertEqual(found, {copy})


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(dir=BUILD_DIR, prefix="package-test-")
        out = os.path.join(cls.work.name, "out")
        run(CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", out, timeout=300)
        arch = run("dpkg", "--print-architecture").stdout.strip()
        cls.deb = os.path.join(out, f"zorv_{project_version()}_{arch}.deb")

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def field(self, name):
        return run("dpkg-deb", "--field", self.deb, name).stdout.strip()

    def test_control_fields_and_computed_dependencies(self):
        self.assertEqual(self.field("Package"), "zorv")
        self.assertEqual(self.field("Version"), project_version())
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").stdout.strip())
        depends = {d.strip().split(" ")[0]: d.strip() for d in self.field("Depends").split(",")}
        # dpkg-shlibdeps named the libraries the program links, with the versions its symbols need.
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23", "libssl3", "libxss1"):
            self.assertIn(library, depends)
        self.assertRegex(depends["libc6"], r"^libc6 \(>= [0-9.]+\)$")
        self.assertIn("hicolor-icon-theme", depends)

    def test_file_list_is_exactly_the_installed_files(self):
        destdir = os.path.join(self.work.name, "destdir")
        install("/usr", destdir)
        listing = run("dpkg-deb", "--contents", self.deb).stdout.splitlines()
        entries = [(line[0], line.split(" ./", 1)[1].rstrip("/")) for line in listing]
        packed = {"/" + path for kind, path in entries if kind != "d"}
        self.assertEqual(packed, files_under(destdir))
        self.assertEqual(packed, expected_files("/usr"))
        # No directory beyond the ones that hold its files.
        for kind, path in entries:
            if kind == "d":
                self.assertTrue(any(f.startswith("/" + path + "/") for f in packed), path)

    def test_unpacked_program_shows_its_window_with_the_icon_by_name(self):
        root = os.path.join(self.work.name, "root")
        run("dpkg", "-x", self.deb, root)
        program = os.path.join(root, "usr", "bin", "zorv")
        session = Session()
        self.addCleanup(session.close)
        session.start_wm()
        watcher = start_sni_watcher(session.env)
        self.addCleanup(lambda: (watcher.terminate(), watcher.wait(timeout=10), watcher.stdout.close()))
        env = dict(session.env, XDG_DATA_DIRS=f"{root}/usr/share:/usr/share")
        procs = []
        wid, pid = start_and_find_window(session, env, lambda: procs.append(
            subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
        self.addCleanup(lambda: (stop(pid), procs[0].wait(timeout=10)))
        self.assertEqual(pid, procs[0].pid)
        self.assertEqual(window_geometry(env, wid)[2:], (1100, 720))
        shot = os.path.join(session.tmp.name, "window.png")
        wait_until(lambda: distinct_colours(screenshot(env, shot)) > 2, 30, "a drawn window")
        self.assertEqual(sorted(window_icons(env, wid)), [16, 22, 24, 32, 48, 64, 128, 256])
        service = watcher.stdout.readline().strip()
        self.assertEqual(status_item_property(service, "IconName"), BUNDLE_ID)


if __name__ == "__main__":
    unittest.main()
