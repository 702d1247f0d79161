#!/usr/bin/env bash
# Builds everything and runs every suite: the page's Vitest suite, then the native suites
# through ctest (backend, shell, sidecar against the emulators, window and end-to-end under
# Xvfb). Ends with one closing line that adds all of them up.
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

echo "== native suites (ctest)"
ctest_log=$(mktemp)
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 1200) | tee "$ctest_log"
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
