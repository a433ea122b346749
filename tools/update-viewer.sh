#!/usr/bin/env bash
# Refreshes the molecular viewer that korval-rank inlines into its HTML report: installs the
# 3dmol package pinned in third_party/3dmol/package-lock.json from the npm registry (npm ci)
# and copies its one-file build and the licences of it and of what it bundles into
# third_party/3dmol/. The build itself never fetches anything: it reads the copy.
#
#   tools/update-viewer.sh          (to move to another version: edit package.json, then
#                                    npm install --package-lock-only in third_party/3dmol)
set -euo pipefail
cd "$(dirname "$0")/../third_party/3dmol"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp package.json package-lock.json "$work"
(cd "$work" && npm ci --no-audit --no-fund --ignore-scripts >/dev/null)
cp "$work/node_modules/3dmol/build/3Dmol-min.js" 3Dmol-min.js
cp "$work/node_modules/3dmol/LICENSE" LICENSE.3dmol
for p in pako upng-js netcdfjs iobuffer; do cp "$work/node_modules/$p/LICENSE" "LICENSE.$p"; done
sha256sum 3Dmol-min.js
