#!/usr/bin/env bash
# Each manual page formats without a single warning from man (groff), in the UTF-8 locale an
# administrator reads the Chinese texts in and at a terminal's usual width.
#   check_man_pages.sh PAGE...
set -uo pipefail
command -v man >/dev/null || { echo "SKIP: man is missing"; exit 77; }
status=0
for page in "$@"; do
  if [ ! -f "$page" ]; then
    echo "FAIL: $page is missing"
    status=1
    continue
  fi
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "FAIL: $page"
    echo "$warnings"
    status=1
  fi
done
exit $status
