#!/usr/bin/env bash
# The sanitizer run: builds zeb with AddressSanitizer and UndefinedBehaviorSanitizer (the CMake
# option ZEB_SANITIZE) into its own virtual environment and build directory, runs the whole
# test suite with the ASan runtime preloaded into the interpreter, then checks a long workout
# of the API for leaks with LeakSanitizer. Any report fails the run.
#
#   tests/sanitize.sh [pytest arguments...]
#
# Needs GCC (its libasan and libubsan). Tests that cannot run under the sanitizers (timing or
# memory measurements) skip themselves when ZEB_SANITIZED is set.
set -euo pipefail
cd "$(dirname "$0")/.."

venv=build/sanitize-venv
python3 -m venv "$venv"
. "$venv/bin/activate"
python -m pip install --quiet --upgrade pip
python -m pip install --quiet --group test
python -m pip install --quiet . -Ccmake.define.ZEB_SANITIZE=ON -Cbuild-dir=build/sanitize

# The interpreter itself is not instrumented, so the ASan runtime that the module links must
# be loaded before anything else, and the C++ runtime with it: ASan intercepts the throwing of
# C++ exceptions, which fails when libstdc++ arrives later with the module.
module=$(python -c "import importlib.util; print(importlib.util.find_spec('_zeb_py').origin)")
runtime=$(ldd "$module" | awk '$1 ~ /^libasan/ { print $3 }')
cxx_runtime=$(ldd "$module" | awk '$1 ~ /^libstdc\+\+/ { print $3 }')
if [ ! -f "$runtime" ]; then
  echo "sanitize.sh: $module does not link libasan; was it built with ZEB_SANITIZE=ON?" >&2
  exit 1
fi
export LD_PRELOAD="$runtime $cxx_runtime"
export ZEB_SANITIZED=1
# Reports go to files: pytest captures the standard error of a process that a report ends.
reports=build/sanitize/reports
rm -rf "$reports" && mkdir -p "$reports"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan
# The interpreter never frees some of its own memory at exit, which LeakSanitizer would report
# for every test process; leaks are checked separately below.
export ASAN_OPTIONS=detect_leaks=0:log_path=$reports/asan

start=$SECONDS
status=0
python -m pytest -p no:cacheprovider "$@" || status=$?
echo "sanitize.sh: test suite under ASan and UBSan: $((SECONDS - start)) s"
if compgen -G "$reports/*" > /dev/null; then
  cat "$reports"/* >&2
  echo "sanitize.sh: sanitizer reports above (also in $reports)" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

# Leaks: what the interpreter keeps at exit does not depend on how long the workout ran, so a
# leak of ours shows as a difference between a short and a long run of the same script.
leaked_bytes() {
  local log="$reports/lsan-$1"
  ASAN_OPTIONS=detect_leaks=1:log_path="$log" LSAN_OPTIONS=exitcode=0 PYTHONHASHSEED=0 \
    python tests/api_workout.py "$1"
  cat "$log".* 2>/dev/null | awk '/^SUMMARY: AddressSanitizer: [0-9]+ byte/ { print $3; found = 1 }
                                  END { if (!found) print 0 }'
}
short=$(leaked_bytes 10)
long=$(leaked_bytes 1000)
echo "sanitize.sh: LeakSanitizer: $short bytes unreleased at exit after 10 rounds, $long after 1000"
if [ "$long" -gt "$short" ]; then
  echo "sanitize.sh: memory leaks in proportion to the work done; see $reports/lsan-1000.*" >&2
  exit 1
fi
