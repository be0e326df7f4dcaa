#!/usr/bin/env bash
# scripts/test stopped by TERM or INT while its build or its tests run: within
# 5 seconds no process it started is left. The script runs from a copy of
# the tree's scripts with stand-ins for the package check, cmake and ctest;
# the stand-ins start long children and wait, as a real build or test does.
set -euo pipefail

SOURCE="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/root/scripts" "$WORK/bin"
cp "$SOURCE/scripts/test" "$WORK/root/scripts/test"
printf '#!/bin/sh\nexit 0\n' >"$WORK/root/scripts/deps"
# cmake configures at once; its build (and ctest) start children and wait.
cat >"$WORK/bin/cmake" <<'STUB'
#!/usr/bin/env bash
case "$*" in *--build*) ;; *) exit 0 ;; esac
[ "${STAND_IN_SLOW:-}" = build ] || exit 0
sleep 300 & sleep 300 &
touch "$STAND_IN_DIR/started"
wait
STUB
cat >"$WORK/bin/ctest" <<'STUB'
#!/usr/bin/env bash
sleep 300 & bash -c 'sleep 300; :' &
touch "$STAND_IN_DIR/started"
wait
STUB
chmod +x "$WORK/root/scripts/deps" "$WORK/bin/cmake" "$WORK/bin/ctest"

# The processes other than this one that carry the case's marker.
marked() {
  grep -lzxF "STAND_IN_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' |
    grep -vx "$$" || true
}

FAILED=0
run_case() {  # <name> <slow step> <signal> [script arguments]
  local name="$1" slow="$2" signal="$3" mark="$WORK/$1"
  shift 3
  mkdir -p "$mark"
  # With job control, as from a terminal: the script is not started with
  # INT ignored, as a plain background command would be.
  set -m
  STAND_IN_MARK="$mark" STAND_IN_DIR="$mark" STAND_IN_SLOW="$slow" PATH="$WORK/bin:$PATH" \
    VELMORA_BUILD_DIR="$WORK/build" "$WORK/root/scripts/test" "$@" >"$mark/out" 2>&1 &
  local pid=$!
  set +m
  for _ in $(seq 300); do [ -e "$mark/started" ] && break; sleep 0.1; done
  if [ ! -e "$mark/started" ]; then
    echo "FAIL $name: the stand-in never started"; cat "$mark/out"; FAILED=1
    kill -KILL "$pid" 2>/dev/null || true
    return
  fi
  kill "-$signal" "$pid"
  local left=""
  for _ in $(seq 50); do
    left="$(marked "$mark")"
    [ -z "$left" ] && break
    sleep 0.1
  done
  if [ -n "$left" ]; then
    echo "FAIL $name: still running 5 s after $signal:"
    for p in $left; do echo "  $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"; done
    FAILED=1
    for p in $left; do kill -KILL "$p" 2>/dev/null || true; done
  else
    echo "ok   $name"
  fi
  wait "$pid" 2>/dev/null || true
}

run_case tests-term ctest TERM
run_case tests-int ctest INT
run_case busy-tests-term ctest TERM --busy
run_case build-term build TERM
exit "$FAILED"
