# reliability-common.sh - sourced by scripts/soak and scripts/memcheck: finds
# or builds the host binaries, runs hamd-sim and hmond in a private run
# directory, and ends every process it started (and only those) on exit.
# shellcheck shell=bash

# The files made here are configurations and test programs for hmond, which
# refuses any that group or others can write, whatever the caller's umask.
umask 022
rel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rel_pids=()
work=""

# rel_find DIR NAME: the built executable NAME under DIR.
rel_find() {
  find "$1" -name "$2" -type f -perm -u+x -not -path '*/CMakeFiles/*' | head -n 1
}

# rel_binaries BUILD_DIR [CMAKE_ARGS...]: sets hmond, hmonctl and hamdsim.
# With HMON_BIN_DIR set, takes them from that build; otherwise configures and
# builds BUILD_DIR.
rel_binaries() {
  local dir=$1
  shift
  if [ -n "${HMON_BIN_DIR:-}" ]; then
    dir=$HMON_BIN_DIR
  else
    mkdir -p "$dir"
    cmake -S "$rel_root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHMON_BUILD_TESTS=OFF \
      "$@" >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log" >&2; return 1; }
    cmake --build "$dir" -j "${HMON_JOBS:-8}" --target hmond-cwd hmonctl hamd-sim \
      >"$dir/build.log" 2>&1 || { tail -n 40 "$dir/build.log" >&2; return 1; }
  fi
  hmond=$(rel_find "$dir" hmond-cwd)
  hmonctl=$(rel_find "$dir" hmonctl)
  hamdsim=$(rel_find "$dir" hamd-sim)
  if [ -z "$hmond" ] || [ -z "$hmonctl" ] || [ -z "$hamdsim" ]; then
    echo "hmond-cwd, hmonctl or hamd-sim missing under $dir" >&2
    return 1
  fi
}

# rel_workdir NAME: a fresh run directory with a short path (reload paths
# must fit 79 characters), removed on exit.
rel_workdir() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  trap rel_cleanup EXIT
}

rel_cleanup() {
  local i
  for ((i = ${#rel_pids[@]} - 1; i >= 0; i--)); do
    kill "${rel_pids[i]}" 2>/dev/null || true
    wait "${rel_pids[i]}" 2>/dev/null || true
  done
  if [ -n "$work" ] && [ -z "${HMON_KEEP_WORK:-}" ]; then rm -rf "$work"; fi
}

# Prefixes each line of standard input with the time it was read.
rel_stamp() {
  local line
  while IFS= read -r line; do
    printf '%s %s\n' "$EPOCHREALTIME" "$line"
  done
}

# rel_start_hamd: hamd-sim in the run directory, its events time-stamped in
# $work/events.log; sets $hamd_pid.
rel_start_hamd() {
  local i
  MORVA_RUN_DIR=$work "$hamdsim" --json > >(rel_stamp >>"$work/events.log") \
    2>>"$work/hamd.err" &
  hamd_pid=$!
  rel_pids+=("$hamd_pid")
  for ((i = 0; i < 100; i++)); do
    [ -S "$work/hamd.sock" ] && return 0
    sleep 0.05
  done
  echo "hamd-sim did not open $work/hamd.sock" >&2
  return 1
}

# rel_start_hmond [WRAPPER...]: hmond-cwd in the run directory, loading
# $work/hmon.cfg, under an optional wrapper (valgrind); sets $hmond_pid.
rel_start_hmond() {
  local i
  (cd "$work" && MORVA_RUN_DIR=$work exec "$@" "$hmond" 2>"$work/hmond.log") &
  hmond_pid=$!
  rel_pids+=("$hmond_pid")
  for ((i = 0; i < 600; i++)); do
    [ -S "$work/hmond.sock" ] && return 0
    kill -0 "$hmond_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "hmond did not open $work/hmond.sock" >&2
  cat "$work/hmond.log" >&2
  return 1
}

# rel_wait_restart: waits for hmond's restart event, sent once start-up has
# registered its commands and loaded its configuration.
rel_wait_restart() {
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q '"restart"' "$work/events.log" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "no restart event from hmond" >&2
  return 1
}

# rel_ctl ARGS...: one hmonctl command; exit 0 answered 0, 1 answered -1,
# 2 or 124 not answered (124: no answer within a minute).
rel_ctl() {
  MORVA_RUN_DIR=$work timeout 60 "$hmonctl" "$@" >/dev/null 2>&1
}

# rel_write_test_programs DIR: the test programs the configurations name.
rel_write_test_programs() {
  local dir=$1
  mkdir -p "$dir"
  printf '#!/bin/sh\nexit 3\n' >"$dir/fail"
  printf '#!/bin/sh\nkill -9 $$\n' >"$dir/killed"
  printf '#!/bin/sh\nsleep 0.3\n' >"$dir/slowpass"
  printf '#!/bin/sh\nsleep 0.1\nexit 1\n' >"$dir/slowfail"
  # Outlives any time limit, with a child of its own in its process group;
  # given a state file, only every other run does and the others pass.
  cat >"$dir/sleeper" <<'EOF'
#!/bin/sh
if [ -n "$1" ]; then
  n=$(cat "$1" 2>/dev/null || echo 0)
  echo $((1 - n)) >"$1"
  [ "$n" -eq 1 ] && exit 0
fi
sleep 30
EOF
  # Fails five runs in a row, then passes once: with four retries per pass
  # its result alternates from one pass to the next.
  cat >"$dir/flap" <<'EOF'
#!/bin/sh
n=$(cat "$1" 2>/dev/null || echo 0)
echo $(( (n + 1) % 6 )) >"$1"
[ "$n" -eq 5 ]
EOF
  chmod +x "$dir"/*
}
