#!/usr/bin/env bash
# The two Windows programs are 64-bit PE files that run alone: they import no DLL beyond those
# every Windows has (no MinGW runtime, no libstdc++, no winpthread).
#   check_executables.sh <bin dir>
set -uo pipefail
bin=$1
shopt -s nocasematch  # the import table spells names as each library was linked
allowed='^(KERNEL32|USER32|GDI32|ADVAPI32|SHELL32|COMDLG32|COMCTL32|OLE32|msvcrt|WS2_32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'
status=0
for exe in qodFileRepHelper.exe qodFileRepGui.exe; do
  kind=$(file -b "$bin/$exe")
  case $kind in
    PE32+\ executable*x86-64*) echo "ok      $exe: $kind" ;;
    *) echo "FAILED  $exe: $kind"; status=1 ;;
  esac
  imports=$(x86_64-w64-mingw32-objdump -p "$bin/$exe" | sed -n 's/^\tDLL Name: //p')
  for dll in $imports; do
    if [[ $dll =~ $allowed ]]; then echo "ok      $exe imports $dll"
    else echo "FAILED  $exe imports $dll, which Windows does not have"; status=1; fi
  done
done
exit $status
