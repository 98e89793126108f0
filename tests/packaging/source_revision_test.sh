#!/usr/bin/env bash
# The revision --version prints: git describe of the source tree when it is the top of a git
# checkout, "unknown" for a plain directory or one inside someone else's checkout, "-dirty"
# for uncommitted edits; the file is rewritten only when its text changes.
#   source_revision_test.sh <path of source_revision.cmake>
set -euo pipefail
script=$(realpath "$1")
command -v git >/dev/null || { echo "SKIP: git is missing"; exit 77; }

work=$(mktemp -d /tmp/qod-revision-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Writes the file for source tree $1 and prints the revision it holds.
revision_of() {
  cmake -DSOURCE_DIR="$1" -DOUTPUT="$work/out.cpp" -DVERSION=1.00 -P "$script" >/dev/null
  sed -n 's/.*SourceRevision() { return "\(.*\)"; }.*/\1/p' "$work/out.cpp"
}
expect() {
  local what=$1 expected=$2 actual
  actual=$(revision_of "$3")
  [ "$actual" = "$expected" ] || fail "$what: '$actual', expected '$expected'"
}

mkdir "$work/plain"
expect "plain directory" unknown "$work/plain"

repo="$work/repo"
mkdir -p "$repo/sub"
git -C "$repo" init -q
git -C "$repo" -c user.name=t -c user.email=t@t commit -q --allow-empty -m first
echo a >"$repo/sub/file"
git -C "$repo" add sub/file
git -C "$repo" -c user.name=t -c user.email=t@t commit -q -m second
head=$(git -C "$repo" rev-parse --short HEAD)
expect "clean checkout" "$head" "$repo"
expect "directory inside another checkout" unknown "$repo/sub"
grep -q 'ProgramVersion() { return "1.00"; }' "$work/out.cpp" || fail "version not written"

# Same revision again: the file keeps its time, so nothing that includes it is rebuilt.
revision_of "$repo" >/dev/null
before=$(stat -c %y "$work/out.cpp")
revision_of "$repo" >/dev/null
[ "$(stat -c %y "$work/out.cpp")" = "$before" ] || fail "unchanged revision rewrote the file"

echo b >"$repo/sub/file"
expect "uncommitted edit" "$head-dirty" "$repo"
git -C "$repo" -c user.name=t -c user.email=t@t commit -q -am third
expect "new commit" "$(git -C "$repo" rev-parse --short HEAD)" "$repo"

# Tags: one that could not stand in a string literal as it is, then a plain one.
tag() { git -C "$repo" -c user.name=t -c user.email=t@t tag -a -m t "$1"; }
tag 'v1"x'
expect "tag with a quote" unknown "$repo"
git -C "$repo" tag -d 'v1"x' >/dev/null
tag v1.00
expect "tagged commit" v1.00 "$repo"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "revisions are as expected"
