#!/usr/bin/env bash
# Installs what is missing, builds the program in build/, puts the default
# Bible database in place when there is none, and starts the program with the
# arguments given (for example: ./run.sh --buscar amor).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_SANITIZE=OFF \
  -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=OFF >/dev/null
cmake --build build --target versalume

# The drive root of the program's fixed path "C:\Versalume\biblia_nvi.mdb".
root="${VERSALUME_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}}"
db="$root/Versalume/biblia_nvi.mdb"
if [[ ! -e "$db" ]]; then
  mkdir -p "$(dirname "$db")"
  gunzip -c ../shared/data/mdb-samples/biblia-blivre-jet4.mdb.gz >"$db.part"
  mv "$db.part" "$db"
fi

exec build/bin/versalume "$@"
