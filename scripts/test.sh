#!/usr/bin/env bash
# Builds everything and runs every suite: the page's Vitest suite, then the native suites
# through ctest (backend, shell, sidecar against the emulators, window and end-to-end under
# Xvfb), in a network namespace of their own where the machine allows it. Ends with one
# closing line that adds all of them up.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_TEST:-build-test}
jobs=$(nproc)
status=0

echo "== page suite (vitest)"
ui_json=$(mktemp)
(cd ui && npx vitest run --reporter=default --reporter=json --outputFile="$ui_json") || status=1
read -r ui_passed ui_failed < <(node -e '
  try { const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
        console.log(r.numPassedTests, r.numFailedTests + (r.numRuntimeErrorTestSuites || 0)); }
  catch { console.log(0, 1); }' "$ui_json")
rm -f "$ui_json"

echo "== native build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANTA_AUTOMATION=ON >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1

# The native suites start the sidecar on its fixed port 45565 and end whatever listens there,
# so two runs on one machine's loopback would end each other's. Where the machine allows it
# (root, with unshare and ip), ctest runs in a network namespace of its own, with only its own
# loopback. Nothing inside can reach the network, so what needs it comes first: the packages
# and the page's modules (make deps) and firebase-tools in the cache, here.
# 45565 lies inside the ephemeral port range, so a client socket of another suite could be
# given it while no sidecar listens, and the next sidecar could not bind it. The namespace
# has reserved ports of its own: 45565 is reserved there, where the kernel allows it.
bash tests/support/firebase-emulators.sh install ||
  echo "== firebase-tools could not be installed: the emulator suites will fail"
netns=()
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  netns=(unshare -n sh -c 'ip link set lo up &&
    { echo 45565 >/proc/sys/net/ipv4/ip_local_reserved_ports; } 2>/dev/null; exec "$@"' sh)
  echo "== native suites (ctest), in a network namespace of their own"
else
  echo "== native suites (ctest), on the machine's loopback: no network namespace of their own (needs root, unshare and ip), so another run's sidecar on port 45565 would be ended"
fi
ctest_log=$(mktemp)
(cd "$build" && "${netns[@]}" ctest --output-on-failure -j "$jobs" --timeout 1200) | tee "$ctest_log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
native_total=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$ctest_log" | tail -1)
native_failed=$(sed -n 's/.* tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' "$ctest_log" | tail -1)
native_total=${native_total:-0}; native_failed=${native_failed:-0}
[ "$native_total" -gt 0 ] || status=1
rm -f "$ctest_log"

passed=$((ui_passed + native_total - native_failed))
failed=$((ui_failed + native_failed))
echo "page: $ui_passed passed, $ui_failed failed; native: $((native_total - native_failed)) passed, $native_failed failed"
echo "Total: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
