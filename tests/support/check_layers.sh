#!/usr/bin/env bash
# The Monitor's layers include only downward: services <- intake <- cleaning <- run.
# Prints every include that reaches up and fails when there is one.
set -euo pipefail
root=${1:?source root}
layers=(services intake cleaning run)
status=0
for i in "${!layers[@]}"; do
  for above in "${layers[@]:$((i + 1))}"; do
    if grep -rnE "#include \"monitor/${above}/" "$root/monitor/${layers[$i]}"; then
      echo "monitor/${layers[$i]} must not include monitor/${above}" >&2
      status=1
    fi
  done
done
[ -d "$root/monitor/startup" ] && { echo "monitor/startup/ is gone; its parts live in the layers" >&2; status=1; }
exit $status
