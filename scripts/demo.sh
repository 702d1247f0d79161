#!/usr/bin/env bash
# Opens Quorvanta against local Firestore and Auth emulators seeded with sample data, so the
# whole application can be tried without a Firebase project. `make demo` builds first.
#
#   scripts/demo.sh           the demo project is already connected when the window opens
#   scripts/demo.sh --fresh   start at the connect screen and pick the demo credential yourself
#
# Everything the demo writes (emulator data and logs, the demo credential files, the
# application's stored accounts and saved queries) stays in $QUORVANTA_DEMO_DIR
# (default ~/.cache/quorvanta/demo); the user's own Quorvanta data is never touched.
# Closing the window stops the emulators and the sidecar again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${BUILD:-build}
app=$root/$build/bin/quorvanta
fresh=0
case "${1:-}" in
  --fresh) fresh=1 ;;
  "") ;;
  *) echo "usage: $0 [--fresh]" >&2; exit 2 ;;
esac
[ -x "$app" ] || { echo "demo: $app is missing; run 'make demo' (it builds first)" >&2; exit 1; }

state=${QUORVANTA_DEMO_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvanta/demo}
mkdir -p "$state"
state=$(cd "$state" && pwd)
project=demo-quorvanta
second=demo-quorvanta-two
# The folder of the accounts file is named after the application identifier.
identifier=$(sed -n 's/.*kIdentifier = "\([^"]*\)".*/\1/p' "$root/config/app_context.hpp" 2>/dev/null | head -1)
identifier=${identifier:-dev.quorvanta.desktop}

sidecar_port=45565
stop_sidecar() {
  # The application leaves its sidecar running when it quits; end it if it is this build's.
  local pid
  for pid in $(lsof -t -a -iTCP:$sidecar_port -sTCP:LISTEN 2>/dev/null || true); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(readlink -f "$root/$build/bin/server")" ] &&
      kill "$pid" 2>/dev/null || true
  done
}
cleanup() {
  stop_sidecar
  EMULATOR_PROJECT=$project bash "$root/tests/support/firebase-emulators.sh" stop "$state/emulators" || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "demo: starting the Firestore and Auth emulators (the first run installs firebase-tools)"
EMULATOR_PROJECT=$project bash "$root/tests/support/firebase-emulators.sh" start "$state/emulators" >/dev/null
set -a
# shellcheck disable=SC1091
. "$state/emulators/env"
set +a

node "$root/tests/support/seed.mjs" "$project"
node "$root/tests/support/seed.mjs" "$second" >/dev/null
node "$root/tests/support/service-account.mjs" "$state/demo-quorvanta.json" "$project" >/dev/null
node "$root/tests/support/service-account.mjs" "$state/demo-quorvanta-two.json" "$second" >/dev/null

export XDG_DATA_HOME=$state/data XDG_CONFIG_HOME=$state/config XDG_CACHE_HOME=$state/cache
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
accounts=$XDG_DATA_HOME/$identifier/service_accounts.json
if [ $fresh -eq 1 ]; then
  rm -rf "${XDG_DATA_HOME:?}"/*
else
  # A stored account: the application registers it at start, as after an earlier connection.
  mkdir -p "$(dirname "$accounts")"
  (umask 077 && node -e '
    const a = require(process.argv[1]);
    const rec = { project_id: a.project_id, private_key_id: a.private_key_id,
                  private_key: a.private_key, client_email: a.client_email };
    process.stdout.write(JSON.stringify({ [a.project_id]: rec }, null, 2));' \
    "$state/demo-quorvanta.json" >"$accounts")
fi

cat <<EOF
demo: Firestore emulator at $FIRESTORE_EMULATOR_HOST, Auth emulator at $FIREBASE_AUTH_EMULATOR_HOST
demo: sample collections products, suppliers, orders and kinds, and five users, in $project
demo: credential files for the connect screen and "Add project":
        $state/demo-quorvanta.json
        $state/demo-quorvanta-two.json
demo: opening Quorvanta; close its window to end the demo
EOF
"$app" || true
