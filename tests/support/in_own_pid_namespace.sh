#!/bin/sh
# Runs a test program as process 1 of a PID namespace of its own, with its own /proc: it sees
# (and can terminate) only the processes it started, and every one of them ends with it.
set -e
for how in "" "--user --map-root-user"; do
  # shellcheck disable=SC2086
  if unshare $how --pid --fork --mount-proc --kill-child true 2>/dev/null; then
    exec unshare $how --pid --fork --mount-proc --kill-child "$@"
  fi
done
echo "warning: no PID namespace available; processes of other tests are visible" >&2
exec "$@"
