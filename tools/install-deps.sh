#!/usr/bin/env bash
# Installs the Debian and npm packages a set of tasks needs, when missing:
#
#   tools/install-deps.sh run    building and running the program (make, make run, make install)
#   tools/install-deps.sh deb    and building its Debian package (make deb)
#   tools/install-deps.sh [test] and every test and benchmark (make test, make bench)
#
# npm packages at the versions their lock files pin: the report's plotting
# library (embedded into the program when it is built); for the tests the
# browser driver and DuckDB. Runs apt-get as root, through sudo otherwise;
# never asks a question.
set -euo pipefail
set_name="${1:-test}"
run_packages=(build-essential cmake ninja-build pkg-config libpcap-dev libfmt-dev libcli11-dev libinih-dev lua5.2)
deb_packages=(dpkg-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev iproute2 python3 groff-base man-db tshark tcpreplay
               tcpdump python3-pandas lintian chromium chromium-driver jq git libwireshark-dev libglib2.0-dev)
case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  deb) packages=("${run_packages[@]}" "${deb_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${deb_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|deb|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm (npm ci installs the plotting library the build embeds):
# Debian's, unless a Node.js with its npm is there already (a nodejs package
# of another origin brings its own npm).
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo -n); fi
  export DEBIAN_FRONTEND=noninteractive
  # tshark (for the dissector test) asks whether dumpcap may capture as any user: no.
  echo 'wireshark-common wireshark-common/install-setuid boolean false' | "${sudo[@]}" debconf-set-selections
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# npm packages, pinned by their package-lock.json, installed again when the
# lock file is newer than what was installed: the report page's plotting
# library and the browser driver of its tests (the browser is Debian's
# chromium), at the top; DuckDB for Node.js, whose native library ships
# inside the npm package of the platform, in tests/json.
top="$(cd "$(dirname "$0")/.." && pwd)"
folders=("$top")
[ "$set_name" = test ] && folders+=("$top/tests/json")
for folder in "${folders[@]}"; do
  if [ ! -f "$folder/node_modules/.package-lock.json" ] ||
     [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
    echo "Installing the npm packages of ${folder#"$top"}/"
    (cd "$folder" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error </dev/null)
  fi
done
