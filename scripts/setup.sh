#!/usr/bin/env bash
# Installs what building and testing Kestrova needs on a fresh Debian machine.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  g++ cmake make pkg-config
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libbrotli-dev brotli libgtest-dev e2fsprogs
  chromium xvfb xauth dbus dbus-x11 fonts-noto-color-emoji xclip
  desktop-file-utils dpkg-dev file x11-utils lintian man-db
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js 20 and npm usually come with the machine; take Debian's only where there is none.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# npm packages only when some are missing or the lock file changed since they were installed.
if ! node scripts/npm-current.mjs; then
  npm ci --no-audit --no-fund
fi
