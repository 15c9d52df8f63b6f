#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the browser driver (playwright-core, from the npm registry, as the
# lock file pins it) into DIR/node_modules, and nothing when DIR already has
# what this lock file asks for. No browser is downloaded: the tests drive
# Debian's chromium.
# Usage: npm_install.sh DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
mkdir -p "$dir"
if [ -f "$dir/node_modules/.installed-lock" ] && cmp -s "$here/package-lock.json" "$dir/node_modules/.installed-lock"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dir/"
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
cp "$here/package-lock.json" "$dir/node_modules/.installed-lock"
