"""Installation and the Debian package: `cmake --install` with a prefix and
DESTDIR puts the binary and the manual page in place; the .deb built by
CPack declares its library dependencies, unpacks with dpkg -x into a scratch
root, and the program runs from there. Environment: KESTO_BUILD_DIR,
KESTO_SAMPLE (a capture to decode)."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ.get("KESTO_BUILD_DIR", "build")
SAMPLE = os.environ.get("KESTO_SAMPLE", "")


def run(*argv, **kw):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=300, **kw)


class Package(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kesto-package-")
        self.addCleanup(shutil.rmtree, self.dir, True)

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
        self.assertTrue(os.path.isfile(os.path.join(stage, "opt/kesto/share/man/man1/kesto-analyzer.1")))
        self.decode_with(binary)

    def test_deb_unpacks_into_a_scratch_root_and_runs(self):
        out = os.path.join(self.dir, "out")
        r = run("cpack", "-G", "DEB", "-B", out, "--config", os.path.join(BUILD, "CPackConfig.cmake"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = os.path.join(out, debs[0])
        depends = run("dpkg-deb", "-f", deb, "Depends").stdout
        self.assertIn("libpcap", depends)
        root = os.path.join(self.dir, "root")
        r = run("dpkg-deb", "-x", deb, root)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/share/man/man1/kesto-analyzer.1")))
        binary = os.path.join(root, "usr/bin/kesto-analyzer")
        version = run(binary, "--version")
        self.assertEqual(version.stdout, "kesto-analyzer 2.1.15\n")
        self.decode_with(binary)


if __name__ == "__main__":
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps", "cpack") if shutil.which(tool) is None]
    if missing:
        print("SKIPPED: %s not installed (tools/install-deps.sh installs dpkg-dev)" % ", ".join(missing))
        sys.exit(77)
    unittest.main(verbosity=2)
