#!/usr/bin/env bash
# Installs the build in BUILD into a fresh prefix, then checks what a user and a packager get:
# the tool runs from the prefix alone (version, manual page, streams), and a tiny program builds
# against the installed package with find_package and with pkg-config and runs.
set -euo pipefail
build="$1"
source_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
example="$source_dir/examples/board.gbr"

cmake --install "$build" --prefix "$prefix" >/dev/null
gbr="$prefix/bin/gbr"

# The installed tool needs nothing from the build tree.
if readelf -d "$gbr" "$prefix"/lib*/libgbrfilter.so* | grep -F "$build" >/dev/null; then
    echo "installed files still point into the build tree"; exit 1
fi
readelf -d "$prefix"/lib*/libgbrfilter.so | grep -q 'SONAME.*libgbrfilter\.so\.[0-9]'
version="$("$gbr" --version)"
[[ "$version" =~ ^gbr\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "unexpected version: $version"; exit 1; }
man --manpath="$prefix/share/man" -P cat gbr 2>/dev/null | grep -q 'gbr - read, inspect, render and convert'
bash -c "source '$prefix/share/bash-completion/completions/gbr' && complete -p gbr" >/dev/null

# Standard input and standard output through the installed tool.
"$gbr" info - <"$example" | grep -q '^units *'
"$gbr" convert - -o - <"$example" >"$work/converted.gbr"
"$gbr" info "$work/converted.gbr" >/dev/null
"$gbr" render "$example" --dpi 100 -o - | head -c 8 | od -An -c | grep -q 'P   N   G'

# A consumer through the CMake package.
cmake -S "$source_dir/tests/install" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
[ "$("$work/cmake-consumer/consumer" "$example")" = 1 ]

# The same consumer through pkg-config.
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name gbrfilter.pc)")"
# shellcheck disable=SC2046
c++ -std=c++20 "$source_dir/tests/install/consumer.cpp" -o "$work/pc-consumer" \
    $(pkg-config --cflags --libs gbrfilter) -Wl,-rpath,"$(pkg-config --variable=libdir gbrfilter)"
[ "$("$work/pc-consumer" "$example")" = 1 ]
echo "install test passed"
