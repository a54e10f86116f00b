#!/usr/bin/env python3
"""Fails when a test left something in the run's temporary directory.

Runs after every other test (the cleanup of the fixture they all require).
Names each file or folder found in TMPDIR-OF-THE-RUN, and every test that
would not run with TMPDIR set to it (or not before this check), so that a
test writing to the temporary directory cannot escape the check.

Usage: tmpdir_left_behind.py TMPDIR-OF-THE-RUN CTEST BUILD-DIR
"""
import json
import os
import subprocess
import sys

FIXTURE = "kesto_run_tmpdir"


def size_of(path):
    if not os.path.isdir(path) or os.path.islink(path):
        return os.path.getsize(path)
    total = 0
    for root, _, files in os.walk(path):
        for name in files:
            full = os.path.join(root, name)
            if not os.path.islink(full):
                total += os.path.getsize(full)
    return total


def tests_outside_the_check(tmpdir, ctest, build_dir):
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build_dir, check=True,
                             capture_output=True, text=True).stdout
    outside = []
    for test in json.loads(listing)["tests"]:
        if test["name"].startswith("tmpdir."):
            continue
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        fixtures = properties.get("FIXTURES_REQUIRED", [])
        environment = properties.get("ENVIRONMENT_MODIFICATION", [])
        if FIXTURE not in fixtures or "TMPDIR=set:" + tmpdir not in environment:
            outside.append(test["name"])
    return outside


def main():
    tmpdir, ctest, build_dir = sys.argv[1:4]
    failed = False
    left = sorted(os.listdir(tmpdir)) if os.path.isdir(tmpdir) else []
    if left:
        failed = True
        print("%d entries left behind in %s by the tests:" % (len(left), tmpdir))
        for name in left:
            print("  %s (%d bytes)" % (name, size_of(os.path.join(tmpdir, name))))
    outside = tests_outside_the_check(tmpdir, ctest, build_dir)
    if outside:
        failed = True
        print("tests that do not run with TMPDIR=%s before this check (kesto_tests_use_run_tmpdir()"
              " in their CMakeLists.txt, or PROPERTIES ${KESTO_TEST_RUN_PROPERTIES} for"
              " gtest_discover_tests):" % tmpdir)
        for name in outside:
            print("  " + name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
