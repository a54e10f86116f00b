#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Runs apt-get as root, through sudo otherwise; never asks a question.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libpcap-dev libfmt-dev libcli11-dev libinih-dev
          libgtest-dev libgmock-dev libbenchmark-dev iproute2 python3 groff-base dpkg-dev tshark tcpreplay lua5.2
          chromium chromium-driver nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
install_npm() {
  # The report page's plotting library and the browser driver of its tests,
  # pinned by package-lock.json; the browser itself is Debian's chromium.
  (cd "$(dirname "$0")/.." && npm ci --no-audit --no-fund --loglevel=error)
}
if [ ${#missing[@]} -eq 0 ]; then install_npm; exit 0; fi
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo -n); fi
export DEBIAN_FRONTEND=noninteractive
# tshark (for the dissector test) asks whether dumpcap may capture as any user: no.
echo 'wireshark-common wireshark-common/install-setuid boolean false' | "${sudo[@]}" debconf-set-selections
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
install_npm
