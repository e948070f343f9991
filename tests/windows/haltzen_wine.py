#!/usr/bin/env python3
"""haltzen.exe against running programs under Wine.

Starts dummy programs saved as zolvex.exe, ZOLVEX.EXE (another folder) and notzolvex.exe, and checks:
no argument and "/UKM" end nothing; "ukm" ends every zolvex.exe, whatever the letter case, each with
exit code 0, and leaves notzolvex.exe running; "HALTZEN" ends them too and takes its 2 s pause.

    haltzen_wine.py HALTZEN_EXE DUMMY_EXE WORK_FOLDER
WINEPREFIX and WINEDEBUG come from the caller (tools/test-windows.sh).
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

_parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
for _name in ("haltzen_exe", "dummy_exe", "work_folder"):
    _parser.add_argument(_name)
HALTZEN, DUMMY, WORK = (os.path.abspath(argument) for argument in vars(_parser.parse_args()).values())
failures = []


def check(condition, text):
    print(("ok      " if condition else "FAILED  ") + text)
    if not condition:
        failures.append(text)


def start(image, marker):
    process = subprocess.Popen(["wine", image, marker], stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not os.path.exists(marker):
        if time.monotonic() > deadline or process.poll() is not None:
            raise SystemExit(f"{image} did not start")
        time.sleep(0.05)
    return process


def haltzen(*arguments):
    started = time.monotonic()
    result = subprocess.run(["wine", HALTZEN, *arguments], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return result.returncode, time.monotonic() - started


def ended(process, seconds=20):
    try:
        process.wait(timeout=seconds)
        return True
    except subprocess.TimeoutExpired:
        return False


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    images = {}
    for name, folder in (("zolvex.exe", "a"), ("ZOLVEX.EXE", "b"), ("notzolvex.exe", "c")):
        os.makedirs(os.path.join(WORK, folder))
        images[name] = os.path.join(WORK, folder, name)
        shutil.copy(DUMMY, images[name])

    def start_all(round_name):
        return {name: start(path, os.path.join(WORK, f"{round_name}-{index}.started"))
                for index, (name, path) in enumerate(images.items())}

    running = start_all("first")
    for arguments in ((), ("/UKM",), ("UKM", "now")):
        status, _ = haltzen(*arguments)
        check(status == 0, f"haltzen {' '.join(arguments) or '(no argument)'} exits 0")
    time.sleep(1)
    check(all(p.poll() is None for p in running.values()), "no argument, \"/UKM\" and \"UKM now\" end nothing")

    status, _ = haltzen("ukm")
    check(status == 0, "haltzen ukm exits 0")
    for name in ("zolvex.exe", "ZOLVEX.EXE"):
        check(ended(running[name]) and running[name].returncode == 0, f"ukm ends {name} with exit code 0")
    check(running["notzolvex.exe"].poll() is None, "ukm leaves notzolvex.exe running")

    again = {name: start(images[name], os.path.join(WORK, f"second-{name}.started")) for name in ("zolvex.exe",)}
    status, seconds = haltzen("HALTZEN")
    check(status == 0 and seconds >= 2.0, f"haltzen HALTZEN exits 0 after its pause ({seconds:.1f} s)")
    check(ended(again["zolvex.exe"]) and again["zolvex.exe"].returncode == 0, "HALTZEN ends zolvex.exe")

    running["notzolvex.exe"].kill()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
