#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and the npm packages of the database test (tests/json: DuckDB's Node
# package, at the version its package-lock.json pins).
# Runs apt-get as root, through sudo otherwise; never asks a question.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libpcap-dev libfmt-dev libcli11-dev libinih-dev
          libgtest-dev libgmock-dev libbenchmark-dev iproute2 python3 groff-base dpkg-dev tshark tcpreplay lua5.2
          tcpdump python3-pandas lintian)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm for the database test: Debian's, unless a Node.js with its
# npm is there already (a nodejs package of another origin brings its own npm).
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

# DuckDB for Node.js: its native library ships inside the npm package of the
# platform, so `npm ci` needs the registry only. Installed again when the
# lock file is newer than what was installed.
json_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/json"
if [ ! -f "$json_tests/node_modules/.package-lock.json" ] ||
   [ "$json_tests/package-lock.json" -nt "$json_tests/node_modules/.package-lock.json" ]; then
  echo "Installing the npm packages of tests/json"
  (cd "$json_tests" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
fi
