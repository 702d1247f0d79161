#!/usr/bin/env bash
# Starts and stops the local Firebase emulators that the test suites and the demo run against.
#
#   firebase-emulators.sh start <state-dir>   start the Firestore and the Auth emulator
#   firebase-emulators.sh stop  <state-dir>   stop whatever `start` left running there
#   firebase-emulators.sh install             install firebase-tools into the cache only
#
# `start` picks free loopback ports, waits until both emulators answer and then writes
# <state-dir>/env, which it also prints:
#
#   FIRESTORE_EMULATOR_HOST=127.0.0.1:<port>
#   FIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:<port>
#   QUORVANTA_EMULATOR_PROJECT=<project id the Auth emulator serves>
#
# so a caller can `set -a; . <state-dir>/env; set +a`. It exits non-zero, with the tail of
# the emulator's log on standard error, when an emulator is missing or does not come up in
# time; it never reports success with one of them absent. Logs and process ids stay in
# <state-dir>. `stop` is safe to call twice and on a folder whose start failed.
#
# Settings (environment):
#   EMULATORS                   which to start: "firestore,auth" (default), "firestore" or "auth"
#   EMULATOR_PROJECT            project id for the Auth emulator (default demo-quorvanta)
#   EMULATOR_START_TIMEOUT      seconds to wait for each emulator to answer (default 120)
#   QUORVANTA_CACHE             cache folder (default ~/.cache/quorvanta); firebase-tools goes
#                               into its subfolder firebase-tools, never into the checkout
#   FIRESTORE_EMULATOR_JAR      the Firestore emulator's jar (default: found with dpkg -L)
#   JAVA                        the Java 17 runtime (default: the Debian OpenJDK 17)
set -euo pipefail

FIREBASE_TOOLS_VERSION=15.34.2
cache_root=${QUORVANTA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvanta}
tools_dir=$cache_root/firebase-tools
firebase_bin=$tools_dir/node_modules/.bin/firebase
timeout_s=${EMULATOR_START_TIMEOUT:-120}
project=${EMULATOR_PROJECT:-demo-quorvanta}
which_emulators=${EMULATORS:-firestore,auth}

die() { echo "firebase-emulators: $*" >&2; exit 1; }

wants() { [[ ",$which_emulators," == *",$1,"* ]]; }

install_tools() {
  [ -x "$firebase_bin" ] && return 0
  command -v npm >/dev/null || die "npm is needed to install firebase-tools"
  mkdir -p "$tools_dir"
  # Several suites may start at once on a fresh machine; only one of them installs.
  exec 9>"$tools_dir/.install.lock"
  flock -w 900 9 || die "timed out waiting for another firebase-tools install"
  if [ ! -x "$firebase_bin" ]; then
    echo "firebase-emulators: installing firebase-tools $FIREBASE_TOOLS_VERSION into $tools_dir" >&2
    [ -f "$tools_dir/package.json" ] || echo '{"private":true}' >"$tools_dir/package.json"
    (cd "$tools_dir" && timeout 900 npm install --no-audit --no-fund --no-save --loglevel=error \
      "firebase-tools@$FIREBASE_TOOLS_VERSION" >&2) || die "npm install firebase-tools failed"
  fi
  exec 9>&-
  [ -x "$firebase_bin" ] || die "firebase-tools did not install a firebase command"
}

find_jar() {
  if [ -n "${FIRESTORE_EMULATOR_JAR:-}" ]; then echo "$FIRESTORE_EMULATOR_JAR"; return; fi
  dpkg -L google-cloud-cli-firestore-emulator 2>/dev/null | grep -m1 'cloud-firestore-emulator\.jar$' || true
}

find_java() {
  if [ -n "${JAVA:-}" ]; then echo "$JAVA"; return; fi
  local j
  for j in /usr/lib/jvm/java-17-openjdk-*/bin/java; do [ -x "$j" ] && { echo "$j"; return; }; done
  command -v java || true
}

# Asks the kernel for free loopback ports; the sockets close again before the emulators bind.
free_ports() {
  node -e '
    const net = require("net"); const n = +process.argv[1]; const servers = [];
    let left = n;
    for (let i = 0; i < n; i++) {
      const s = net.createServer(); servers.push(s);
      s.listen(0, "127.0.0.1", () => { if (--left === 0) {
        console.log(servers.map(x => x.address().port).join(" "));
        servers.forEach(x => x.close()); } });
    }' "$1"
}

# Polls a URL until it answers with a 2xx status, the process is gone, or time runs out.
wait_http() {
  local url=$1 pid=$2 name=$3 log=$4
  node -e '
    const [url, pid, timeout] = [process.argv[1], +process.argv[2], +process.argv[3] * 1000];
    const end = Date.now() + timeout;
    const alive = () => { try { process.kill(pid, 0); return true; } catch { return false; } };
    (async () => {
      while (Date.now() < end) {
        if (!alive()) process.exit(2);
        try {
          const r = await fetch(url, { signal: AbortSignal.timeout(2000) });
          if (r.ok) process.exit(0);
        } catch {}
        await new Promise(r => setTimeout(r, 200));
      }
      process.exit(3);
    })();' "$url" "$pid" "$timeout_s" && return 0
  local rc=$?
  case $rc in
    2) echo "firebase-emulators: the $name emulator exited during start-up" >&2 ;;
    *) echo "firebase-emulators: the $name emulator did not answer within ${timeout_s}s" >&2 ;;
  esac
  echo "--- last lines of $log" >&2
  tail -n 30 "$log" >&2 || true
  return 1
}

stop_pid_file() {
  local file=$1 pid
  [ -f "$file" ] || return 0
  pid=$(cat "$file")
  rm -f "$file"
  [ -n "$pid" ] || return 0
  # Each emulator runs in a session of its own; signal the whole group so that the
  # processes it spawned end too.
  kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 50); do
    kill -0 -- "-$pid" 2>/dev/null || return 0
    sleep 0.2
  done
  kill -KILL -- "-$pid" 2>/dev/null || true
}

cmd_stop() {
  local dir=$1
  [ -d "$dir" ] || return 0
  stop_pid_file "$dir/auth.pid"
  stop_pid_file "$dir/firestore.pid"
  rm -f "$dir/env"
}

cmd_start() {
  local dir=$1
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  cmd_stop "$dir"
  command -v node >/dev/null || die "node is needed"
  trap 'cmd_stop "$dir"' ERR

  local jar java
  if wants firestore; then
    jar=$(find_jar)
    [ -n "$jar" ] && [ -f "$jar" ] ||
      die "the Firestore emulator is missing: install the Debian package google-cloud-cli-firestore-emulator (or set FIRESTORE_EMULATOR_JAR)"
    java=$(find_java)
    [ -n "$java" ] || die "Java 17 is missing: install openjdk-17-jre-headless"
  fi
  if wants auth; then install_tools; fi

  local ports fs_port auth_port hub_port log_port
  read -r fs_port auth_port hub_port log_port < <(free_ports 4)
  : >"$dir/env.partial"

  if wants firestore; then
    setsid "$java" -Duser.language=en -Xss2m -cp "$jar" \
      com.google.cloud.datastore.emulator.firestore.CloudFirestore \
      --host=127.0.0.1 --port="$fs_port" </dev/null >"$dir/firestore.log" 2>&1 &
    echo $! >"$dir/firestore.pid"
  fi
  if wants auth; then
    mkdir -p "$dir/auth-home"
    cat >"$dir/firebase.json" <<EOF
{"emulators":{"auth":{"host":"127.0.0.1","port":$auth_port},"hub":{"host":"127.0.0.1","port":$hub_port},
 "logging":{"host":"127.0.0.1","port":$log_port},"ui":{"enabled":false},"singleProjectMode":false}}
EOF
    # The CLI's own settings and update checks stay inside the state folder.
    # The CLI's own settings and update checks stay inside the state folder. `setsid` execs
    # in place here (the subshell leads no process group), so $! is the emulator itself.
    (cd "$dir" && XDG_CONFIG_HOME="$dir/auth-home" NO_UPDATE_NOTIFIER=1 \
      exec setsid "$firebase_bin" emulators:start --only auth --project "$project" \
      --config "$dir/firebase.json" </dev/null >"$dir/auth.log" 2>&1) &
    echo $! >"$dir/auth.pid"
  fi

  if wants firestore; then
    wait_http "http://127.0.0.1:$fs_port/" "$(cat "$dir/firestore.pid")" Firestore "$dir/firestore.log" ||
      { cmd_stop "$dir"; exit 1; }
    echo "FIRESTORE_EMULATOR_HOST=127.0.0.1:$fs_port" >>"$dir/env.partial"
  fi
  if wants auth; then
    wait_http "http://127.0.0.1:$auth_port/" "$(cat "$dir/auth.pid")" Auth "$dir/auth.log" ||
      { cmd_stop "$dir"; exit 1; }
    echo "FIREBASE_AUTH_EMULATOR_HOST=127.0.0.1:$auth_port" >>"$dir/env.partial"
  fi
  echo "QUORVANTA_EMULATOR_PROJECT=$project" >>"$dir/env.partial"
  trap - ERR
  mv "$dir/env.partial" "$dir/env"
  cat "$dir/env"
}

case "${1:-}" in
  start) [ $# -eq 2 ] || die "usage: $0 start <state-dir>"; cmd_start "$2" ;;
  stop) [ $# -eq 2 ] || die "usage: $0 stop <state-dir>"; cmd_stop "$2" ;;
  install) install_tools ;;
  *) echo "usage: $0 start <state-dir> | stop <state-dir> | install" >&2; exit 2 ;;
esac
