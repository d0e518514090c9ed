#!/usr/bin/python3
"""`cmake --install` into a temporary prefix, each installed file checked
as the desktop's own tools check it: the desktop entry (desktop-file-validate),
the AppStream metainfo (appstreamcli validate), the icons' sizes, the user
unit (systemd-analyze verify, where it runs), and the installed program
answering --version.

  install_test.py CMAKE BUILD_DIR APP_ID
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from PIL import Image

cmake, build, app_id = sys.argv[1:4]
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)), flush=True)
    if not ok:
        failures.append(name)
    return ok


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kw)


EXPECTED = sorted([
    "bin/vantlerhub",
    "lib/systemd/user/vantlerhub-agent.service",
    "share/applications/%s.desktop" % app_id,
    "share/doc/vantlerhub/README.md",
    "share/doc/vantlerhub/local-api.md",
    "share/icons/hicolor/128x128/apps/%s.png" % app_id,
    "share/icons/hicolor/256x256/apps/%s.png" % app_id,
    "share/icons/hicolor/32x32/apps/%s.png" % app_id,
    "share/icons/hicolor/512x512/apps/%s.png" % app_id,
    "share/icons/hicolor/scalable/apps/%s.svg" % app_id,
    "share/metainfo/%s.metainfo.xml" % app_id,
])


def installed_files(prefix):
    out = []
    for folder, _, files in os.walk(prefix):
        out += [os.path.relpath(os.path.join(folder, f), prefix) for f in files]
    return sorted(out)


def desktop_entry(path):
    parser = configparser.RawConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def main():
    prefix = tempfile.mkdtemp(prefix="vhb-install-")
    try:
        res = run([cmake, "--install", build, "--prefix", prefix])
        if not check("cmake --install succeeds", res.returncode == 0, res.stdout + res.stderr):
            return
        check("exactly these files are installed", installed_files(prefix) == EXPECTED, installed_files(prefix))

        entry_path = os.path.join(prefix, "share/applications/%s.desktop" % app_id)
        res = run(["desktop-file-validate", entry_path])
        check("desktop entry validates", res.returncode == 0 and not res.stdout.strip(), res.stdout + res.stderr)
        entry = desktop_entry(entry_path)
        check("desktop entry starts the program by name", entry.get("Exec") == "vantlerhub", entry)
        check("desktop entry names its icon by the identifier", entry.get("Icon") == app_id, entry)
        check("desktop entry's window class is the identifier", entry.get("StartupWMClass") == app_id, entry)
        check("desktop entry is found under the categories and words users look for",
              "Network" in entry.get("Categories", "").split(";")
              and {"send", "share", "files", "phone"} <= set(entry.get("Keywords", "").split(";")), entry)

        metainfo = os.path.join(prefix, "share/metainfo/%s.metainfo.xml" % app_id)
        res = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
        check("metainfo validates", res.returncode == 0, res.stdout + res.stderr)
        root = ET.parse(metainfo).getroot()
        check("metainfo's id and launchable are the identifier",
              root.findtext("id") == app_id and root.findtext("launchable") == app_id + ".desktop")
        version = run([os.path.join(prefix, "bin/vantlerhub"), "--version"])
        check("metainfo's release is the program's version",
              version.stdout.strip() == "vantlerhub " + root.find("releases/release").get("version"),
              version.stdout + version.stderr)

        for size in (32, 128, 256, 512):
            path = os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, app_id))
            with Image.open(path) as image:
                check("icon %d px is %d px square" % (size, size), image.size == (size, size), image.size)
        svg = ET.parse(os.path.join(prefix, "share/icons/hicolor/scalable/apps/%s.svg" % app_id)).getroot()
        check("scalable icon is an SVG", svg.tag.endswith("svg"), svg.tag)

        unit = os.path.join(prefix, "lib/systemd/user/vantlerhub-agent.service")
        with open(unit) as f:
            text = f.read()
        check("the unit starts the installed program headless",
              "ExecStart=%s --agent\n" % os.path.join(prefix, "bin/vantlerhub") in text, text)
        if shutil.which("systemd-analyze"):
            res = run(["systemd-analyze", "verify", "--man=no", unit])
            check("the unit verifies", res.returncode == 0, res.stdout + res.stderr)
        else:
            print("skip systemd-analyze: not installed", flush=True)

        check("the installed program answers --version",
              version.returncode == 0 and version.stdout.startswith("vantlerhub "), version.stdout + version.stderr)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


main()
print("%d failed" % len(failures), flush=True)
sys.exit(1 if failures else 0)
