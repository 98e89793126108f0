#!/usr/bin/env bash
# Prints how many cores this process may use: its CPU affinity (nproc) and, where the cgroup
# sets one, its CPU quota, whichever allows fewer. The machine's core count says neither.
set -euo pipefail
cores=$(nproc)
if [ -r /sys/fs/cgroup/cpu.max ]; then
  read -r quota period < /sys/fs/cgroup/cpu.max
  if [ "$quota" != max ] && [ "$period" -gt 0 ]; then
    allowed=$(( (quota + period - 1) / period ))
    [ "$allowed" -lt "$cores" ] && cores=$allowed
  fi
fi
[ "$cores" -ge 1 ] || cores=1
echo "$cores"
