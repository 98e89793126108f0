#!/usr/bin/env bash
# Lays out a ready-to-use install: both programs, drives.ini, a small web site with an infected
# script, the three list files and a settings file whose RepFileChkVal matches.
#   scripts/make-demo.sh [<build directory> [<demo directory>]]   (build/ and demo/ by default)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build}
demo=${2:-$repo/demo}
mkdir -p "$(dirname "$demo")"
demo=$(cd "$(dirname "$demo")" && pwd)/$(basename "$demo")
case "$demo" in
  /|//|"$repo"|"$HOME") echo "make-demo.sh: refusing to replace $demo" >&2; exit 2 ;;
esac
rm -rf "$demo"
mkdir -p "$demo/Config" "$demo/drive-c/www/news"
# The two programs side by side, as the executable directory holds them (the packages' layout
# under /opt would need the manual pages built too, and puts the programs elsewhere).
cp "$build/bin/qodFileRepHelper" "$build/bin/qodFileRepGui" "$demo/"

# C: is the demo's own drive; D: is the directory above the install, so the install is
# D:\demo\ (a program directly in a drive's root directory does not start).
printf '[Drives]\r\nC=%s\r\nD=%s\r\n' "$demo/drive-c" "$(dirname "$demo")" > "$demo/drives.ini"

cat > "$demo/drive-c/www/index.php" <<'PHP'
<?php echo "Welcome"; ?>
PHP
# The infected page waits beside the site; run.sh drops it in once the Monitor watches.
cat > "$demo/infected-today.php" <<'PHP'
<?php echo "News of the day"; ?>
<script src="http://spam.example/inject.js"></script>
<?php @eval($_POST['cmd']); ?>
PHP

python3 - "$demo" <<'PY'
import base64, hashlib, sys
demo = sys.argv[1]
integrity_text = b"FileRepIntegrity/2015!"
patterns = [b'<script src="http://spam.example/inject.js"></script>',
            b"<?php @eval($_POST['cmd']); ?>"]
content = b"".join(p + b"\r\n" for p in patterns)
inner = hashlib.md5(content).hexdigest().encode()
value = hashlib.md5(inner + integrity_text + b"qodFileScan").hexdigest()
def write(name, data):
    with open(f"{demo}/{name}", "wb") as f:
        f.write(data)
write("Config/FmRepDir.txt", b"C:\\www\r\n")
write("Config/FmRepScript.txt", b".php\r\n.asp\r\n.aspx\r\n")
write("Config/FmRepFileInfo.txt", base64.b64encode(content))
write("qodFileRepHelper.ini", f"[qodFileRepHelper]\r\nRepFileChkVal={value}\r\n".encode())
PY
echo "demo install ready in $demo"
