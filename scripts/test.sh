#!/usr/bin/env bash
# Builds Kestrova and runs every test; exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
npx tsc --noEmit
npm run build

if [ -f host/CMakeLists.txt ]; then
  cmake -S host -B build/host -DCMAKE_BUILD_TYPE=Release
  cmake --build build/host -j"$(nproc)"
  ctest --test-dir build/host --output-on-failure
fi

npx vitest run

if ls test/e2e/*.test.ts >/dev/null 2>&1; then
  xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- npx vitest run -c vitest.e2e.config.ts
fi
