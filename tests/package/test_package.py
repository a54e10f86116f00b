"""Installation and the Debian package: `cmake --install` with a prefix and
DESTDIR puts the binary, the compressed manual page and the documents in
place; the .deb built by CPack declares its library dependencies, carries
/usr/share/doc/kesto-analyzer (README and the docs/ pages it links to, a machine-readable copyright,
the changelog), passes lintian without an error, unpacks with dpkg -x into a
scratch root, and the program runs from there. Environment: KESTO_BUILD_DIR,
KESTO_SAMPLE (a capture to decode)."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("KESTO_BUILD_DIR", "build")
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SAMPLE = os.environ.get("KESTO_SAMPLE", "")


def run(*argv, timeout=300, **kw):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=timeout, **kw)


def check_hardened(test, binary):
    dynamic = run("readelf", "-d", "-W", binary).stdout
    test.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic)
    headers = run("readelf", "-l", "-W", binary).stdout
    test.assertIn("GNU_RELRO", headers)
    symbols = run("readelf", "--dyn-syms", "-W", binary).stdout
    test.assertRegex(symbols, r"__\w+_chk\b", "no fortified libc call")


class Package(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kesto-package-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def deb(self):
        out = os.path.join(self.dir, "out")
        r = run("cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        return os.path.join(out, debs[0])

    def check_documents(self, share):
        """The manual page compressed, and the package's documents."""
        with gzip.open(os.path.join(share, "man/man1/kesto-analyzer.1.gz"), "rt", encoding="utf-8") as f, \
                open(os.path.join(SOURCE, "man/kesto-analyzer.1"), encoding="utf-8") as g:
            self.assertEqual(f.read(), g.read())
        self.assertFalse(os.path.exists(os.path.join(share, "man/man1/kesto-analyzer.1")))
        doc = os.path.join(share, "doc/kesto-analyzer")
        self.assertEqual(sorted(os.listdir(doc)), ["README.md", "changelog.gz", "copyright", "docs"])
        # Every page and picture the README links to is there, where the link points.
        with open(os.path.join(doc, "README.md"), encoding="utf-8") as f:
            links = set(re.findall(r"\]\((docs/[^)#]+)", f.read()))
        self.assertIn("docs/json.md", links)
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(doc, link)), link)
        for name, source in (("README.md", "README.md"), ("docs/json.md", "docs/json.md")):
            with open(os.path.join(doc, name), encoding="utf-8") as f, \
                    open(os.path.join(SOURCE, source), encoding="utf-8") as g:
                self.assertEqual(f.read(), g.read(), name)
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"), copyright)
        for field in ("Upstream-Name: kesto-analyzer\n", "\nFiles: *\n", "\nCopyright: ", "\nLicense: "):
            self.assertIn(field, copyright)
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as f:
            self.assertTrue(f.read().startswith("kesto-analyzer (2.1.15) "))

    def decode_with(self, binary):
        r = run(binary, "-r", SAMPLE, "--network-info=off", env=dict(os.environ, TZ="UTC"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("[S] SystemStatusChange -->KV_SSC_ServerStarted\n"), r.stdout[:200])

    def test_install_honours_prefix_and_destdir(self):
        stage = os.path.join(self.dir, "stage")
        r = run("cmake", "--install", BUILD, "--prefix", "/opt/kesto", env=dict(os.environ, DESTDIR=stage))
        self.assertEqual(r.returncode, 0, r.stderr)
        binary = os.path.join(stage, "opt/kesto/bin/kesto-analyzer")
        self.assertTrue(os.access(binary, os.X_OK))
        self.check_documents(os.path.join(stage, "opt/kesto/share"))
        self.decode_with(binary)

    def test_deb_unpacks_into_a_scratch_root_and_runs(self):
        deb = self.deb()
        depends = run("dpkg-deb", "-f", deb, "Depends").stdout
        self.assertIn("libpcap", depends)
        root = os.path.join(self.dir, "root")
        r = run("dpkg-deb", "-x", deb, root)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.check_documents(os.path.join(root, "usr/share"))
        binary = os.path.join(root, "usr/bin/kesto-analyzer")
        version = run(binary, "--version")
        self.assertEqual(version.stdout, "kesto-analyzer 2.1.15\n")
        self.decode_with(binary)

    @unittest.skipUnless(os.environ.get("KESTO_HARDENED") == "1", "a sanitizer build is not hardened")
    def test_binary_is_hardened(self):
        """Bound at start with read-only relocations, fortified libc calls."""
        root = os.path.join(self.dir, "root")
        self.assertEqual(run("dpkg-deb", "-x", self.deb(), root).returncode, 0)
        check_hardened(self, os.path.join(root, "usr/bin/kesto-analyzer"))

    @unittest.skipUnless(shutil.which("lintian"), "lintian not installed (tools/install-deps.sh installs it)")
    def test_lintian_finds_no_error(self):
        # lintian's scratch files go with the test's folder.
        r = run("lintian", self.deb(), env=dict(os.environ, TMPDIR=self.dir))
        errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
        self.assertEqual(errors, [], r.stdout + r.stderr)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


@unittest.skipUnless(os.environ.get("KESTO_FRESH_CLONE") == "1", "the fresh-clone build runs in the normal build's tests")
class FreshClone(unittest.TestCase):
    """`make deb` and `make install` in a fresh copy of the sources, as a
    user runs them after cloning: a configure that fails leaves nothing that
    trips the next make, the package and the install build only what they
    hold, and the program runs from both."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kesto-clone-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.clone = os.path.join(self.dir, "clone")
        # The files a clone of the working tree has: the tracked ones and
        # the new ones not ignored, as they are now.
        files = run("git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others", "--exclude-standard")
        if files.returncode != 0:
            self.skipTest("not a git checkout: " + files.stderr)
        for name in filter(None, files.stdout.split("\0")):
            source = os.path.join(SOURCE, name)
            if not os.path.isfile(source):
                continue  # deleted in the working tree
            target = os.path.join(self.clone, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target)

    def make(self, *targets, **kw):
        argv = ["make", "-C", self.clone, "--no-print-directory", "JOBS=%d" % min(4, os.cpu_count() or 1)]
        return run(*(argv + list(targets)), timeout=1200, **kw)

    def test_deb_and_install_after_a_failed_configure(self):
        failed = self.make("deb", "CMAKE_FLAGS=-DCMAKE_CXX_COMPILER=/nonexistent/c++")
        self.assertNotEqual(failed.returncode, 0, failed.stdout)
        deb = self.make("deb")
        self.assertEqual(deb.returncode, 0, deb.stdout[-3000:] + deb.stderr[-3000:])
        self.assertNotIn("build.ninja", deb.stderr)
        build = os.path.join(self.clone, "build")
        debs = [f for f in os.listdir(build) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(build))
        # Only what the package holds was built: no test program, no tool.
        self.assertFalse(os.path.exists(os.path.join(build, "tests", "kesto_unit_tests")))
        self.assertFalse(os.path.exists(os.path.join(build, "tools", "kesto-make-sample")))
        root = os.path.join(self.dir, "root")
        self.assertEqual(run("dpkg-deb", "-x", os.path.join(build, debs[0]), root).returncode, 0)
        check_hardened(self, os.path.join(root, "usr/bin/kesto-analyzer"))

        stage = os.path.join(self.dir, "stage")
        install = self.make("install", "PREFIX=/opt/kesto", "DESTDIR=" + stage)
        self.assertEqual(install.returncode, 0, install.stdout[-3000:] + install.stderr[-3000:])
        binary = os.path.join(stage, "opt/kesto/bin/kesto-analyzer")
        r = run(binary, "-r", SAMPLE, "--network-info=off", env=dict(os.environ, TZ="UTC"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("[S] SystemStatusChange -->KV_SSC_ServerStarted\n"), r.stdout[:200])


if __name__ == "__main__":
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "cpack") if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: %s not installed (tools/install-deps.sh installs dpkg-dev)" % ", ".join(missing))
        sys.exit(77)
    unittest.main(verbosity=2)
