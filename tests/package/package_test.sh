#!/usr/bin/env bash
# The installed framework as an application sees it: installs a build into
# a temporary prefix (shared: the build itself; static: a fresh build of the
# framework alone with VL_SHARED_LIBS=OFF and the same compiler flags), then
# checks the installed files, compiles every installed header on its own,
# builds the examples of examples/package/ from outside the tree (CMake with
# find_package, one file with pkg-config, the Qt table through the plugin)
# and runs them against the test server.
#   package_test.sh <source dir> <build dir> shared|static "<extra compiler and linker flags>"
set -euo pipefail
SRC=$1 BUILD=$2 MODE=$3 FLAGS=${4:-}
TMP=$(mktemp -d /tmp/vl-package.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
PREFIX=$TMP/prefix
fail() { echo "package_test: $*" >&2; exit 1; }

if [[ $MODE == static ]]; then
  # The framework alone, static, with the same flags as the build under
  # test, in a folder of that build that stays (a second run only relinks).
  STATIC=$BUILD/package-static
  cmake -S "$SRC" -B "$STATIC" -G Ninja -DVL_SHARED_LIBS=OFF -DVL_BUILD_TESTS=OFF -DVL_BUILD_APP=OFF \
    -DVL_BUILD_BENCH=OFF -DVL_BUILD_TOOLS=OFF -DVL_BUILD_QT=OFF \
    -DCMAKE_BUILD_TYPE="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD/CMakeCache.txt")" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$(sed -n 's/^CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=//p' "$BUILD/CMakeCache.txt")" \
    -DVL_SANITIZE="$(sed -n 's/^VL_SANITIZE:BOOL=//p' "$BUILD/CMakeCache.txt")" >/dev/null
  cmake --build "$STATIC" --target versalume_mysql >/dev/null
  BUILD=$STATIC
fi
# The package's components only (the tools are not part of it).
for component in runtime development; do
  cmake --install "$BUILD" --prefix "$PREFIX" --component "$component" >/dev/null
done
CONFIG=$(cd "$PREFIX" && find . -name VersalumeConfig.cmake | head -1)
[[ -n $CONFIG ]] || fail "no VersalumeConfig.cmake"
LIBDIR=$(dirname "$(dirname "$(dirname "${CONFIG#./}")")")  # <libdir>/cmake/Versalume/

# Installed files: the package, the pkg-config file, the public headers and
# not an internal one; a shared library carries its versioned SONAME.
[[ -f $PREFIX/$LIBDIR/cmake/Versalume/VersalumeConfig.cmake ]] || fail "no VersalumeConfig.cmake"
[[ -f $PREFIX/$LIBDIR/cmake/Versalume/VersalumeConfigVersion.cmake ]] || fail "no version file"
[[ -f $PREFIX/$LIBDIR/pkgconfig/versalume.pc ]] || fail "no versalume.pc"
[[ -f $PREFIX/include/versalume/components/DBAccess.h ]] || fail "no public header"
[[ ! -e $PREFIX/include/versalume/mysql/protocol/MySqlNetRud.h ]] || fail "an internal header is installed"
if [[ $MODE == shared ]]; then
  readelf -d "$PREFIX/$LIBDIR/libversalume.so" | grep -q 'SONAME.*libversalume.so.1\]' || fail "no versioned SONAME"
  readelf -d "$PREFIX/$LIBDIR/libversalume-mysql.so" | grep -q 'NEEDED.*libversalume.so.1\]' || fail "no dependency"
else
  [[ -f $PREFIX/$LIBDIR/libversalume.a && -f $PREFIX/$LIBDIR/libversalume-mysql.a ]] || fail "no static archives"
fi

# Every installed header compiles on its own.
QT_CFLAGS=$(pkg-config --cflags Qt6Sql 2>/dev/null || true)
while IFS= read -r header; do
  rel=${header#"$PREFIX/include/"}
  echo "#include <$rel>" | c++ -std=c++20 -fsyntax-only -x c++ - -I"$PREFIX/include" -I"$PREFIX/include/versalume" \
    $QT_CFLAGS -fPIC || fail "$rel does not compile on its own"
done < <(find "$PREFIX/include/versalume" -name '*.h' | sort)

# The examples are built always and run against the test server when there
# is one. Without it the test skips (status 77), and under CI it fails.
run_example() {
  [[ -n ${VL_MYSQL_HOST:-} ]] || return 0
  "$@"
}

# The CMake example.
cmake -S "$SRC/examples/package/cmake-app" -B "$TMP/cmake-app" -DCMAKE_PREFIX_PATH="$PREFIX" \
  -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" >/dev/null
cmake --build "$TMP/cmake-app" >/dev/null
run_example "$TMP/cmake-app/cmake-app"

# The one-file program with pkg-config (its static form for static archives).
export PKG_CONFIG_PATH=$PREFIX/$LIBDIR/pkgconfig
static=""
[[ $MODE == static ]] && static=--static
# shellcheck disable=SC2046,SC2086
c++ $FLAGS "$SRC/examples/package/pkgconfig-app/main.cpp" $(pkg-config $static --cflags --libs versalume) \
  -Wl,-rpath,"$PREFIX/$LIBDIR" -o "$TMP/pkgconfig-app"
run_example "$TMP/pkgconfig-app"
if [[ $MODE == static ]]; then
  ! readelf -d "$TMP/pkgconfig-app" | grep -q 'NEEDED.*libversalume' || fail "the static program needs a shared library"
fi

# The Qt example through the installed plugin.
PLUGINS=$(cd "$PREFIX" && find . -path '*/sqldrivers/libqsqlversalume.so' | head -1)
if [[ -n $PLUGINS ]]; then
  cmake -S "$SRC/examples/package/qt-table" -B "$TMP/qt-table" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$FLAGS" >/dev/null
  cmake --build "$TMP/qt-table" >/dev/null
  QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$PREFIX/$(dirname "$(dirname "$PLUGINS")")" run_example "$TMP/qt-table/qt-table"
fi
if [[ -z ${VL_MYSQL_HOST:-} ]]; then
  [[ ${CI:-} == true ]] && fail "no test server (VL_MYSQL_HOST) to run the examples against"
  echo "package_test: $MODE package builds; no test server, so the examples did not run"
  exit 77
fi
echo "package_test: $MODE package works"
