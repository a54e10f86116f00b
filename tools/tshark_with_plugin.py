"""How to start a tshark that loads a Wireshark C plugin not installed.

Wireshark loads C plugins from its global plugin folder and, unless it runs
as root, from the user's personal one. As another user the plugin is linked
into the personal folder of HOME (the caller's environment names it); as
root tshark runs in a mount namespace of its own in which the global epan
folder holds links to the installed plugins (through a second view of the
real folder) and to ours. The host's folders are never changed.

  launcher(plugin, scratch, env) -> the argv prefix that replaces "tshark"
"""
import os
import subprocess


def tshark_folder(name, env=None):
    """A folder of `tshark -G folders`, such as "Global Plugins"."""
    folders = subprocess.run(["tshark", "-G", "folders"], capture_output=True, text=True, env=env,
                             stdin=subprocess.DEVNULL, timeout=120).stdout
    found = [line.split("\t")[-1].strip() for line in folders.splitlines() if line.startswith(name + ":")]
    if len(found) != 1:
        raise RuntimeError("tshark -G folders shows no single %r: %s" % (name, folders))
    return found[0]


def namespaces_work():
    """Whether this root shell can make a mount namespace (not every container can)."""
    return subprocess.run(["unshare", "--mount", "--", "true"], capture_output=True,
                          stdin=subprocess.DEVNULL).returncode == 0


def launcher(plugin, scratch, env):
    """The argv prefix of a tshark that loads `plugin` (a kesto.so); `scratch`
    is an empty folder of the caller's, removed by the caller."""
    if os.geteuid() != 0:
        personal = os.path.join(tshark_folder("Personal Plugins", env), "epan")
        os.makedirs(personal, exist_ok=True)
        link = os.path.join(personal, os.path.basename(plugin))
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.path.abspath(plugin), link)
        return ["tshark"]
    global_epan = os.path.join(tshark_folder("Global Plugins", env), "epan")
    real = os.path.join(scratch, "global-epan")
    both = os.path.join(scratch, "epan-with-plugin")
    os.makedirs(real)
    os.makedirs(both)
    for name in os.listdir(global_epan):
        os.symlink(os.path.join(real, name), os.path.join(both, name))
    os.symlink(os.path.abspath(plugin), os.path.join(both, os.path.basename(plugin)))
    return ["unshare", "--mount", "--", "sh", "-c",
            'mount --bind "$1" "$2" && mount --bind "$3" "$1" && shift 3 && exec tshark "$@"',
            "sh", global_epan, real, both]
