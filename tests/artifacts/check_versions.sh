#!/usr/bin/env bash
# The build's one version number (CMakeLists.txt's project VERSION) is the one the Node package declares.
#   check_versions.sh <repository root>
set -euo pipefail
root=$1
build=$(sed -n -E 's/^project\(rezozaviverAdadARA VERSION ([0-9]+\.[0-9]+\.[0-9]+) .*/\1/p' "$root/CMakeLists.txt")
package=$(sed -n -E 's/^  "version": "([^"]*)",?$/\1/p' "$root/hosts/node/package.json" | head -1)
[ -n "$build" ] || { echo "FAIL: no project VERSION in CMakeLists.txt"; exit 1; }
[ "$build" = "$package" ] || { echo "FAIL: the build says $build, hosts/node/package.json says '$package'"; exit 1; }
echo "ok: version $build"
