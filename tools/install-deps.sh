#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing,
# and the npm packages (the report's plotting library and browser driver;
# DuckDB for the database test), at the versions their lock files pin.
# Runs apt-get as root, through sudo otherwise; never asks a question.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libpcap-dev libfmt-dev libcli11-dev libinih-dev
          libgtest-dev libgmock-dev libbenchmark-dev iproute2 python3 groff-base man-db dpkg-dev tshark tcpreplay lua5.2
          tcpdump python3-pandas lintian chromium chromium-driver jq)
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

# npm packages, pinned by their package-lock.json, installed again when the
# lock file is newer than what was installed: the report page's plotting
# library and the browser driver of its tests (the browser is Debian's
# chromium), at the top; DuckDB for Node.js, whose native library ships
# inside the npm package of the platform, in tests/json.
top="$(cd "$(dirname "$0")/.." && pwd)"
for folder in "$top" "$top/tests/json"; do
  if [ ! -f "$folder/node_modules/.package-lock.json" ] ||
     [ "$folder/package-lock.json" -nt "$folder/node_modules/.package-lock.json" ]; then
    echo "Installing the npm packages of ${folder#"$top"}/"
    (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error </dev/null)
  fi
done
