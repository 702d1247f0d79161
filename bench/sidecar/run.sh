#!/usr/bin/env bash
# Builds the sidecar and its benchmark and runs them against freshly started emulators, in a
# network namespace of its own (the sidecar's port is fixed; needs root for unshare).
#   bench/sidecar/run.sh [build-dir] [rounds] [seconds-per-throughput-run]
# SERVER=<path> measures that `server` executable instead of the one built here (to compare
# with another version).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
if [ -z "${QUORVANTA_BENCH_NETNS:-}" ]; then
  exec unshare -n env QUORVANTA_BENCH_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$build" "${2:-9}" "${3:-3}"
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target server sidecar_bench -j "${JOBS:-4}" >/dev/null
state=$(mktemp -d)
trap 'bash "$root/tests/support/firebase-emulators.sh" stop "$state"; rm -rf "$state"' EXIT
bash "$root/tests/support/firebase-emulators.sh" start "$state" >/dev/null
set -a; . "$state/env"; set +a
"$build/bin/sidecar_bench" "${SERVER:-$build/bin/server}" "${2:-9}" "${3:-3}"
