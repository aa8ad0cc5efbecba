#!/usr/bin/env bash
# The end-to-end test of the real window: starts build/src/kelvara under Xvfb
# and drives it over WebDriver (WebKitWebDriver) with real X input.
# Usage: bash scripts/e2e.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary="$build/src/kelvara"
if [ ! -x "$binary" ]; then
  echo "e2e: $binary is not built" >&2
  exit 1
fi
for tool in Xvfb WebKitWebDriver python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
exec python3 tests/e2e/window_test.py "$binary" --screenshots "$build"
