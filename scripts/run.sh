#!/usr/bin/env bash
# Builds Kestrova and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
npm run build
cmake -S host -B build/host -DCMAKE_BUILD_TYPE=Release
cmake --build build/host -j"$(nproc)" --target kestrova

# Chromium's sandbox refuses to run as root; an ordinary user keeps it.
if [ "$(id -u)" -eq 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX:-}" ]; then
  echo "Running as root: the web view's sandbox is off for this run." >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec build/host/kestrova "$@"
