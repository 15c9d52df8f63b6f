#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a build directory and checks it as a
# distribution would: its file list and control fields, lintian without
# errors or warnings, the copyright file (also as lintian reads it in a source
# package made of the source tree), the desktop entry, the manual pages as man
# renders them, the icons' sizes and the MIME type as shared-mime-info reads it;
# the binaries' hardening, and the station's service: its unit as systemd
# reads it and rates its exposure, its settings a configuration file, and
# nothing that enables it on installing.
#
# usage: package_test.sh CPACK BUILD_DIRECTORY VERSION OUTPUT_DIRECTORY SOURCE_DIRECTORY
set -euo pipefail

cpack=$1
build=$(realpath "$2")
version=$3
out=$(realpath "$4")
source_dir=$(realpath "$5")

for tool in "$cpack" dpkg-deb dpkg-shlibdeps dpkg-source file lintian desktop-file-validate man update-mime-database \
  systemd-analyze; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

echo "== cpack -G DEB"
(cd "$build" && "$cpack" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log"
  echo "FAILED: cpack -G DEB"
  exit 1
}
arch=$(dpkg --print-architecture)
deb=$work/package/krvl2-decoder_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/package"; echo "FAILED: no $(basename "$deb")"; exit 1; }
# Kept for a look after the run.
cp "$deb" "$out/"

echo "== file list"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$work/files"
sort >"$work/expected" <<EOF
./etc/krvl2-decoder/station.conf
./usr/bin/krvl2-decoder
./usr/bin/krvl2-dump
./usr/share/applications/krvl2-decoder.desktop
./usr/share/doc/krvl2-decoder/changelog.gz
./usr/share/doc/krvl2-decoder/copyright
./usr/share/icons/hicolor/128x128/apps/krvl2-decoder.png
./usr/share/icons/hicolor/16x16/apps/krvl2-decoder.png
./usr/share/icons/hicolor/256x256/apps/krvl2-decoder.png
./usr/share/icons/hicolor/32x32/apps/krvl2-decoder.png
./usr/share/icons/hicolor/48x48/apps/krvl2-decoder.png
./usr/share/icons/hicolor/64x64/apps/krvl2-decoder.png
./usr/share/icons/hicolor/scalable/apps/krvl2-decoder.svg
./usr/share/man/man1/krvl2-decoder.1.gz
./usr/share/man/man1/krvl2-dump.1.gz
./usr/lib/systemd/system/krvl2-decoder.service
./usr/share/mime/packages/krvl2-decoder.xml
EOF
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list above (- expected, + packaged)"

echo "== control fields"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = krvl2-decoder ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = hamradio ] || fail "Section is '$(field Section)'"
# Computed from the programs: the C library and Qt's widgets at least.
depends=$(field Depends)
for library in libc6 libqt6widgets6 libqt6svg6; do
  [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/krvl2-decoder/changelog.gz | gzip -dc |
  sed -n '1s/^krvl2-decoder (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, not $version"

# Lintian's tags about the copyright file and licences, at every level.
licence_tags() { grep -E '^[A-Z]: .*(copyright|licen[cs]e)' "$1"; }

echo "== lintian"
lintian --info --pedantic --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -q '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi
# The binaries are built with dpkg-buildflags' hardening: nothing to say at any level.
if grep -E '^[A-Z]: .*hardening-' "$work/lintian.log"; then fail "lintian has something to say about hardening"; fi
if licence_tags "$work/lintian.log" >/dev/null; then fail "lintian has something to say about the copyright file"; fi

echo "== copyright file"
copyright=$work/copyright
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/krvl2-decoder/copyright >"$copyright"
# The paragraph whose Files field is exactly $1.
files_paragraph() { awk -v files="Files: $1" 'BEGIN { RS = "" } index($0, files "\n") == 1 { print; exit }' "$copyright"; }
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
files_paragraph '*' | grep -qx 'License: GPL-3+' || fail "the copyright file does not put the project under GPL-3+"
grep -qF '"/usr/share/common-licenses/GPL-3"' "$copyright" ||
  fail "the copyright file does not refer to /usr/share/common-licenses/GPL-3"
# The vendored charting library, with the holder that its own licence names.
vendor=src/report/vendor/uplot
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/$vendor/LICENSE")
uplot=$(files_paragraph "$vendor/*")
[ -n "$holder" ] && grep -qxF "Copyright: $holder" <<<"$uplot" && grep -qx 'License: Expat' <<<"$uplot" ||
  fail "the copyright file does not give $vendor/* with its holder ($holder) and the Expat (MIT) licence"

# Lintian checks the machine-readable format itself (the fields, the licence
# paragraphs, file patterns that match no file of the tree) only in a source
# package: one is made of the source tree with this copyright file.
package_source=$work/source/krvl2-decoder-$version
mkdir -p "$package_source"
tar -C "$source_dir" --exclude-vcs --exclude=node_modules --exclude-tag-all=CMakeCache.txt -c . | tar -x -C "$package_source"
mkdir -p "$package_source/debian/source"
cp "$copyright" "$package_source/debian/copyright"
cp "$source_dir/packaging/changelog" "$package_source/debian/changelog"
echo '3.0 (native)' >"$package_source/debian/source/format"
printf 'Source: krvl2-decoder\nMaintainer: %s\n\nPackage: krvl2-decoder\nArchitecture: any\nDescription: %s\n' \
  "$(field Maintainer)" "$(field Description)" >"$package_source/debian/control"
if (cd "$work/source" && dpkg-source --build "krvl2-decoder-$version") >"$work/dpkg-source.log" 2>&1; then
  lintian --info --pedantic --tag-display-limit 0 "$work/source/krvl2-decoder_$version.dsc" >"$work/lintian-source.log" 2>&1 ||
    true
  if licence_tags "$work/lintian-source.log"; then fail "lintian has something to say about the copyright file"; fi
else
  cat "$work/dpkg-source.log"
  fail "dpkg-source --build"
fi

dpkg-deb -x "$deb" "$work/root"
share=$work/root/usr/share

echo "== desktop entry"
desktop-file-validate "$share/applications/krvl2-decoder.desktop" || fail "desktop-file-validate"
grep -qx 'Exec=krvl2-decoder %f' "$share/applications/krvl2-decoder.desktop" || fail "the entry does not pass the file"
mime_type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$share/mime/packages/krvl2-decoder.xml")
grep -qx "MimeType=$mime_type;" "$share/applications/krvl2-decoder.desktop" ||
  fail "the entry does not list the MIME type $mime_type"

echo "== MIME type"
mkdir -p "$work/mime/packages"
cp "$share/mime/packages/krvl2-decoder.xml" "$work/mime/packages/"
XDG_DATA_HOME=$work update-mime-database "$work/mime" >"$work/mime.log" 2>&1 || fail "update-mime-database"
if [ -s "$work/mime.log" ]; then
  cat "$work/mime.log"
  fail "update-mime-database complains"
fi
# Without ":cs" the pattern matches .kss in any letter case.
grep -qx "50:$mime_type:\*\.kss" "$work/mime/globs2" || {
  cat "$work/mime/globs2"
  fail "no case-insensitive *.kss pattern for $mime_type"
}

echo "== icons"
for size in 16 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/krvl2-decoder.png
  file -b "$png" | grep -q "^PNG image data, $size x $size, 8-bit/color RGBA" || fail "$png: $(file -b "$png")"
done

echo "== manual pages"
for page in krvl2-decoder krvl2-dump; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$share/man/man1/$page.1.gz" >"$work/$page.txt" 2>"$work/$page.err" ||
    fail "man -l $page.1.gz"
  if [ -s "$work/$page.err" ]; then
    cat "$work/$page.err"
    fail "man -l $page.1.gz warns"
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES COPYRIGHT; do
    grep -qx "$section" "$work/$page.txt" || fail "$page(1) has no $section section"
  done
done

echo "== the station's service"
unit=usr/lib/systemd/system/krvl2-decoder.service
settings=etc/krvl2-decoder/station.conf
# Its settings are a configuration file of the package: an upgrade keeps
# the station's own.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx "/$settings" || fail "/$settings is not a conffile"
# Installing enables nothing: no maintainer script, no link in a .wants folder.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$' || true)
[ -z "$scripts" ] || fail "the package has maintainer scripts: $scripts"
if find "$work/root/etc" -path '*/systemd/*' | grep -q .; then fail "the package enables a unit"; fi
# Every setting the unit passes on is in the settings file, which explains it.
for name in $(grep '^ExecStart=' "$work/root/$unit" | grep -o '\$[A-Z]*' | tr -d '$'); do
  grep -q "^$name=" "$work/root/$settings" || fail "$settings does not set $name, which the unit uses"
done
[ "$(grep -c '^#' "$work/root/$settings")" -ge 10 ] || fail "$settings is not commented"
# systemd reads the unit as installed: the program and its manual page there,
# the system's own targets beside it.
cp -n /lib/systemd/system/*.target "$work/root/usr/lib/systemd/system/" 2>/dev/null || true
if ! MANPATH=$work/root/usr/share/man systemd-analyze verify --root="$work/root" "/$unit" >"$work/verify.log" 2>&1 ||
  [ -s "$work/verify.log" ]; then
  cat "$work/verify.log"
  fail "systemd-analyze verify has something to say about the unit"
fi
systemd-analyze security --offline=true "$work/root/$unit" >"$work/security.log" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")
echo "exposure: ${exposure:-none}"
if [ -z "$exposure" ] || ! awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }'; then
  cat "$work/security.log"
  fail "the unit's exposure is ${exposure:-unknown}, more than 3.0"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "passed; the package is $out/$(basename "$deb")"
