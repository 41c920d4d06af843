#!/bin/sh
# Plays a test program for RunSuite.cmake's tests: every case passes, and the first FAULTS runs
# (counted through the log RunSuite keeps of the run before) end as LeakSanitizer does when it
# faults in its own scan at exit.
# FAULTS=<n> leak_check_faults.sh --gtest_filter=... --gtest_output=json:PATH
faults=${FAULTS:-0}
json=${2#--gtest_output=json:}
log=${json%.json}.log
previous=$(sed -n 's/^attempt \([0-9]*\)$/\1/p' "$log" 2>/dev/null)
attempt=$(( ${previous:-0} + 1 ))
echo '{"tests": 1, "failures": 0, "errors": 0}' > "$json"
echo "attempt $attempt"
echo "[ RUN      ] Fake.Case"
echo "[       OK ] Fake.Case (0 ms)"
echo "[----------] Global test environment tear-down"
echo "[  PASSED  ] 1 test."
if [ "$attempt" -le "$faults" ]; then
  echo "Tracer caught signal 11: addr=0x11550 pc=0x7f0a090e80f0 sp=0x7f09e9c1dd10"
  echo "==1==LeakSanitizer has encountered a fatal error."
  exit 1
fi
exit 0
