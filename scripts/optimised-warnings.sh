#!/usr/bin/env bash
# Builds the program as `make run` does, optimised, but with warnings as
# errors, in its own folder (build-warn). GCC reports some faults, and some
# false alarms, only when it optimises, so the unoptimised test build never
# sees them; `make run`'s own build keeps them warnings, so a newer compiler
# never stops a user's build. A false alarm is silenced where it arises, with
# the reason beside it.
#
#   scripts/optimised-warnings.sh [build folder, default build-warn]
#
# Debug information changes no warning and is left out, which saves a fifth
# of the compile time. The page is not built again: whatever page/dist holds
# (the test build's page in scripts/test-all.sh) is embedded.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-warn}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# RelWithDebInfo's own flags for GCC, -O2 -g -DNDEBUG, without the -g.
optimised="-O2 -DNDEBUG"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$optimised" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" \
  -DKELVARA_WERROR=ON -DKELVARA_BUILD_PAGE=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kelvara
