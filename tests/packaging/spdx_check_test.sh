#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/spdx-check on a small tree with a file of each kind: it lists the
# files without the licence line and leaves out data, documents, vendored
# files and build directories; --fix puts the line where each kind needs it
# (after a "#!" line, an XML declaration, a manual page's preprocessor line),
# and the files still work as what they are; a second run has nothing to do.
#
# usage: spdx_check_test.sh SPDX_CHECK
set -euo pipefail

check=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir "$tree"
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
line="SPDX-License-Identifier: GPL-3.0-or-later"

cd "$tree"
mkdir -p src/capture src/report/page src/report/vendor/chart man resources scripts bench docs build/src
printf '// Reads captures.\nint frames();\n' >src/capture/reader.cpp
printf '// SPDX-License-Identifier: MIT\n// From elsewhere, under its own licence.\n' >src/capture/borrowed.h
: >src/capture/empty.cpp
printf '\357\273\277// Saved with a byte-order mark.\nint marks();\n' >src/capture/marked.cpp
printf 'add_library(core STATIC)' >src/capture/CMakeLists.txt
printf '/* The page. */\nbody { margin: 0; }\n' >src/report/page/report.css
printf '// The chart library.\n' >src/report/vendor/chart/chart.js
printf '#!/usr/bin/env node\nconsole.log("opened");\n' >bench/open.mjs
printf '#!/bin/bash\n# Says hello.\necho hello\n' >scripts/hello
chmod 755 scripts/hello
printf '.\\" The page of hello.\n.TH HELLO 1\n.SH NAME\nhello \\- say hello\n' >man/hello.1.in
printf "'\\\\\" t\n.TH TABLE 1\n.SH NAME\ntable \\\\- show a table\n" >man/table.1
printf '[Desktop Entry]\nType=Application\nName=Hello\nExec=hello\n' >resources/hello.desktop
printf '<?xml version="1.0" encoding="UTF-8"?>\n<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info"/>\n' \
  >resources/type.xml
printf '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>\n' >resources/icon.svg
printf '# Notes\n' >docs/notes.md
printf '\300\000\001\300' >resources/pass.kss
printf '{"name": "x"}\n' >package.json
printf 'not a script\n' >LICENSE
printf '# CMake was here\n' >build/CMakeCache.txt
printf 'int generated;\n' >build/src/generated.cpp

echo "== the files without the line"
set +e
"$check" "$tree" >"$work/out" 2>"$work/err"
status=$?
set -e
cat >"$work/expected" <<'EOF'
bench/open.mjs
man/hello.1.in
man/table.1
resources/hello.desktop
resources/icon.svg
resources/type.xml
scripts/hello
src/capture/CMakeLists.txt
src/capture/empty.cpp
src/capture/marked.cpp
src/capture/reader.cpp
src/report/page/report.css
EOF
diff -u "$work/expected" "$work/out" || fail "the listed files differ (- expected, + listed)"
[ "$status" -eq 1 ] || fail "exit status $status with files to fix, not 1"
grep -q '12 file(s)' "$work/err" || fail "no count on standard error: $(cat "$work/err")"

echo "== --fix"
"$check" --fix "$tree" >/dev/null || fail "--fix ended with $?"
expect() {
  local path=$1
  printf '%b' "$2" | cmp -s - "$path" || {
    echo "--- expected $path"
    printf '%b' "$2"
    echo "--- got"
    cat "$path"
    fail "$path"
  }
}
expect src/capture/reader.cpp "// $line\n// Reads captures.\nint frames();\n"
expect src/capture/empty.cpp "// $line\n"
expect src/capture/marked.cpp "\0357\0273\0277// $line\n// Saved with a byte-order mark.\nint marks();\n"
expect src/capture/CMakeLists.txt "# $line\nadd_library(core STATIC)\n"
expect src/report/page/report.css "/* $line */\n/* The page. */\nbody { margin: 0; }\n"
expect bench/open.mjs "#!/usr/bin/env node\n// $line\nconsole.log(\"opened\");\n"
expect scripts/hello "#!/bin/bash\n# $line\n# Says hello.\necho hello\n"
expect man/hello.1.in ".\\\\\" $line\n.\\\\\" The page of hello.\n.TH HELLO 1\n.SH NAME\nhello \\\\- say hello\n"
expect man/table.1 "'\\\\\" t\n.\\\\\" $line\n.TH TABLE 1\n.SH NAME\ntable \\\\- show a table\n"
expect resources/hello.desktop "# $line\n[Desktop Entry]\nType=Application\nName=Hello\nExec=hello\n"
expect resources/type.xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- $line -->\n<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\"/>\n"
expect resources/icon.svg "<!-- $line -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1\" height=\"1\"/>\n"
expect src/capture/borrowed.h "// SPDX-License-Identifier: MIT\n// From elsewhere, under its own licence.\n"
expect src/report/vendor/chart/chart.js "// The chart library.\n"
expect build/src/generated.cpp "int generated;\n"
expect docs/notes.md "# Notes\n"

echo "== the fixed files still work"
[ "$(stat -c %a scripts/hello)" = 755 ] || fail "scripts/hello lost its permissions: $(stat -c %a scripts/hello)"
[ "$(scripts/hello)" = hello ] || fail "scripts/hello no longer runs"
[ "$(node bench/open.mjs 2>&1)" = opened ] || fail "bench/open.mjs no longer runs"
if command -v man >/dev/null; then
  for page in man/hello.1.in man/table.1; do
    rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1)
    [[ "$rendered" != *SPDX* && "$rendered" == *NAME* ]] || fail "$page renders as: $rendered"
  done
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate resources/hello.desktop || fail "resources/hello.desktop does not validate"
fi
ls "$tree"/*/*.spdx.* "$tree"/*/*/*.spdx.* 2>/dev/null && fail "temporary files left behind"

echo "== a second run"
before=$(find . -type f -exec md5sum {} + | sort)
"$check" --fix "$tree" >"$work/out" || fail "the second --fix ended with $?"
[ ! -s "$work/out" ] || fail "the second --fix changed: $(cat "$work/out")"
[ "$before" = "$(find . -type f -exec md5sum {} + | sort)" ] || fail "the second --fix changed files"
"$check" "$tree" >"$work/out" || fail "the check after --fix ended with $?: $(cat "$work/out")"

if command -v git >/dev/null; then
  echo "== in a git work tree: the files git knows or would add, without build directories"
  printf '/ignored/\n' >.gitignore
  mkdir -p build-other
  printf '# CMake was here\n' >build-other/CMakeCache.txt
  printf 'int generated;\n' >build-other/generated.cpp
  mkdir ignored
  printf 'int ignored;\n' >ignored/ignored.cpp
  printf 'int added;\n' >src/capture/added.cpp
  git init -q .
  set +e
  "$check" "$tree" >"$work/out" 2>/dev/null
  status=$?
  set -e
  [ "$status" -eq 1 ] && [ "$(cat "$work/out")" = src/capture/added.cpp ] ||
    fail "in a git work tree (status $status): $(cat "$work/out")"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo passed
