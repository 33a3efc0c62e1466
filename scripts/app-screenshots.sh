#!/usr/bin/env bash
# Takes the program's screenshots for the README under a virtual X server:
# builds the screenshot program in build/, uses the default Bible database
# in a temporary drive root, and writes docs/*.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target vl_app_screenshots

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/Versalume"
gunzip -c ../shared/data/mdb-samples/biblia-blivre-jet4.mdb.gz >"$root/Versalume/biblia_nvi.mdb"
VERSALUME_ROOT="$root" xvfb-run -a -s "-screen 0 1280x800x24" build/bin/vl_app_screenshots docs
