#!/usr/bin/env bash
# Builds and runs the sidecar benchmark against freshly started emulators.
#   bench/sidecar/run.sh [build-dir] [rounds] [seconds-per-throughput-run]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target sidecar_bench -j "$(nproc)" >/dev/null
state=$(mktemp -d)
trap 'bash "$root/tests/support/firebase-emulators.sh" stop "$state"; rm -rf "$state"' EXIT
EMULATORS=firestore,auth bash "$root/tests/support/firebase-emulators.sh" start "$state" >/dev/null
set -a; . "$state/env"; set +a
"$build/bin/sidecar_bench" "${2:-15}" "${3:-3}"
