#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh WINE PROGRAM [ARGS...]
# Two failures of Wine itself, not of the program, make a run that is
# repeated, three times at most:
# - Wine 8 now and then dies with SIGSEGV in its own process teardown, after
#   every DLL has detached and the program has finished (exit status 139,
#   which a fault inside the program never gives: Wine reports those with
#   the exception code);
# - on a busy machine Wine now and then fails to start the program at all
#   ("Application could not be started", "ShellExecuteEx failed").
# The program's output is passed on once the run has ended; Wine's own
# complaint may come on either stream, so both are looked at.
wine=$1
shift
errors=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
output=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || { rm -f "$errors"; exit 125; }
trap 'rm -f "$errors" "$output"' EXIT
attempt=1
while :; do
  "$wine" "$@" >"$output" 2>"$errors"
  status=$?
  cat "$output"
  cat "$errors" >&2
  retry=0
  if [ "$status" -eq 139 ]; then
    retry=1
    reason="Wine died in its teardown (SIGSEGV)"
  elif [ "$status" -ne 0 ] && grep -q "ShellExecuteEx failed\|Application could not be started" "$errors" "$output"; then
    retry=1
    reason="Wine could not start the program"
  fi
  if [ "$retry" -eq 0 ] || [ "$attempt" -ge 4 ]; then
    exit "$status"
  fi
  echo "wine-run: $reason; running again" >&2
  sleep 1
  attempt=$((attempt + 1))
done
