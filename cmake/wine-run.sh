#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh WINE PROGRAM [ARGS...]
# Wine 8 now and then dies with SIGSEGV in its own process teardown, after
# every DLL has detached and the program has finished. Such a run (exit
# status 139, which a fault inside the program never gives: Wine reports
# those with the exception code) is repeated, twice at most.
wine=$1
shift
attempt=1
while :; do
  "$wine" "$@"
  status=$?
  if [ "$status" -ne 139 ] || [ "$attempt" -ge 3 ]; then
    exit "$status"
  fi
  echo "wine-run: Wine died in its teardown (SIGSEGV); running again" >&2
  attempt=$((attempt + 1))
done
