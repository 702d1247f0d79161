#!/usr/bin/env bash
# Starts and stops the local Firebase emulators that the test suites and the demo run against.
#
#   firebase-emulators.sh start <state-dir>   start the Firestore and the Auth emulator
#   firebase-emulators.sh stop  <state-dir>   stop whatever `start` left running there
#   firebase-emulators.sh install             install firebase-tools into the cache only
#
# `start` picks free loopback ports, waits until each emulator listens on its own port and
# answers (an emulator whose port another program took first starts again on other ports),
# and then writes <state-dir>/env, which it also prints:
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

# Asks the kernel for free loopback ports. The sockets close again before an emulator binds
# them, so another program (another suite's emulator, a driver, an outgoing connection) may
# take one in between: `wait_ready` notices, and `start_one` starts again on other ports.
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

# Waits until the emulator whose session leader is `pid` listens on `port` and answers `url`
# with a 2xx status. An answer alone proves nothing: another suite's emulator may hold the
# port, so the listening socket must belong to a process of the emulator's own session.
# Exit status: 0 ready, 2 the emulator exited, 3 out of time, 4 another program listens there.
wait_ready() {
  node -e '
    const fs = require("fs");
    const [url, port, pid, timeout] = [process.argv[1], +process.argv[2], +process.argv[3], +process.argv[4] * 1000];
    const end = Date.now() + timeout;
    // The fields after the command name: state, ppid, process group, session, ...
    const statOf = (p) => {
      const text = fs.readFileSync(`/proc/${p}/stat`, "utf8");
      return text.slice(text.lastIndexOf(")") + 2).split(" ");
    };
    const alive = () => { try { return statOf(pid)[0] !== "Z"; } catch { return false; } };
    // Inodes of the sockets listening on the port, from the kernel tables of this network
    // namespace (state 0A is LISTEN).
    const listeners = () => {
      const inodes = new Set();
      for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
        let text = "";
        try { text = fs.readFileSync(table, "utf8"); } catch { continue; }
        for (const line of text.split("\n").slice(1)) {
          const f = line.trim().split(/\s+/);
          if (f.length > 9 && f[3] === "0A" && parseInt(f[1].split(":")[1], 16) === port) inodes.add(f[9]);
        }
      }
      return inodes;
    };
    const ownedBySession = (inodes) => {
      for (const p of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
        try {
          if (+statOf(p)[3] !== pid) continue;
          for (const fd of fs.readdirSync(`/proc/${p}/fd`)) {
            const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${p}/fd/${fd}`));
            if (m && inodes.has(m[1])) return true;
          }
        } catch { /* gone meanwhile */ }
      }
      return false;
    };
    (async () => {
      while (Date.now() < end) {
        if (!alive()) process.exit(2);
        const inodes = listeners();
        if (inodes.size > 0) {
          if (!ownedBySession(inodes)) process.exit(alive() ? 4 : 2);
          try {
            const r = await fetch(url, { signal: AbortSignal.timeout(2000) });
            if (r.ok) process.exit(0);
          } catch {}
        }
        await new Promise((r) => setTimeout(r, 200));
      }
      process.exit(3);
    })();' "$1" "$2" "$3" "$timeout_s"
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

launch_firestore() {
  setsid "$java" -Duser.language=en -Xss2m -cp "$jar" \
    com.google.cloud.datastore.emulator.firestore.CloudFirestore \
    --host=127.0.0.1 --port="$1" </dev/null >"$dir/firestore.log" 2>&1 &
  echo $! >"$dir/firestore.pid"
}

launch_auth() {
  mkdir -p "$dir/auth-home" "$dir/auth-tmp"
  cat >"$dir/firebase.json" <<EOF
{"emulators":{"auth":{"host":"127.0.0.1","port":$1},"hub":{"host":"127.0.0.1","port":$2},
 "logging":{"host":"127.0.0.1","port":$3},"ui":{"enabled":false},"singleProjectMode":false}}
EOF
  # The CLI's settings, its update checks and its hub locator file (kept per project id in
  # the temp folder, so shared by every run for the same project) stay in the state folder.
  # `setsid` execs in place here (the subshell leads no process group), so $! is the
  # emulator itself.
  (cd "$dir" && XDG_CONFIG_HOME="$dir/auth-home" TMPDIR="$dir/auth-tmp" NO_UPDATE_NOTIFIER=1 \
    exec setsid "$firebase_bin" emulators:start --only auth --project "$project" \
    --config "$dir/firebase.json" </dev/null >"$dir/auth.log" 2>&1) &
  echo $! >"$dir/auth.pid"
}

# Starts one emulator on fresh ports until it listens on its own, and writes its line of the
# environment to <dir>/<name>.env. A port taken by another program after `free_ports` gave it
# up is no fault of the emulator's: it starts again on other ports, five times at most.
start_one() {
  local name=$1 label=$2 count=$3 variable=$4 rc ports
  for _ in 1 2 3 4 5; do
    read -r -a ports < <(free_ports "$count")
    "launch_$name" "${ports[@]}"
    rc=0
    wait_ready "http://127.0.0.1:${ports[0]}/" "${ports[0]}" "$(cat "$dir/$name.pid")" || rc=$?
    if [ "$rc" -eq 0 ]; then
      echo "$variable=127.0.0.1:${ports[0]}" >"$dir/$name.env"
      return 0
    fi
    stop_pid_file "$dir/$name.pid"
    if [ "$rc" -eq 4 ] || { [ "$rc" -eq 2 ] &&
         grep -qE 'Address already in use|EADDRINUSE|port taken|is not open on' "$dir/$name.log"; }; then
      echo "firebase-emulators: a port of the $label emulator (${ports[*]}) was taken meanwhile; trying others" >&2
      continue
    fi
    case $rc in
      2) echo "firebase-emulators: the $label emulator exited during start-up" >&2 ;;
      *) echo "firebase-emulators: the $label emulator did not answer within ${timeout_s}s" >&2 ;;
    esac
    echo "--- last lines of $dir/$name.log" >&2
    tail -n 30 "$dir/$name.log" >&2 || true
    return 1
  done
  echo "firebase-emulators: the $label emulator found no free port in five tries" >&2
  return 1
}

cmd_start() {
  dir=$1
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  cmd_stop "$dir"
  command -v node >/dev/null || die "node is needed"
  trap 'cmd_stop "$dir"' ERR

  if wants firestore; then
    jar=$(find_jar)
    [ -n "$jar" ] && [ -f "$jar" ] ||
      die "the Firestore emulator is missing: install the Debian package google-cloud-cli-firestore-emulator (or set FIRESTORE_EMULATOR_JAR)"
    java=$(find_java)
    [ -n "$java" ] || die "Java 17 is missing: install openjdk-17-jre-headless"
  fi
  if wants auth; then install_tools; fi

  # Both start at once; each one is retried on its own.
  rm -f "$dir/firestore.env" "$dir/auth.env"
  local starters=() failed=0 job
  if wants firestore; then start_one firestore Firestore 1 FIRESTORE_EMULATOR_HOST & starters+=($!); fi
  if wants auth; then start_one auth Auth 3 FIREBASE_AUTH_EMULATOR_HOST & starters+=($!); fi
  for job in "${starters[@]}"; do wait "$job" || failed=1; done
  if [ "$failed" -ne 0 ]; then cmd_stop "$dir"; exit 1; fi

  {
    if wants firestore; then cat "$dir/firestore.env"; fi
    if wants auth; then cat "$dir/auth.env"; fi
    echo "QUORVANTA_EMULATOR_PROJECT=$project"
  } >"$dir/env.partial"
  rm -f "$dir/firestore.env" "$dir/auth.env"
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
