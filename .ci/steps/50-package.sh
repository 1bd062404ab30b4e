#!/usr/bin/env bash
# The installed package: consumed four ways, free of build-machine paths,
# still usable after it moved; and the tests of its public face (pipeline,
# api, records, store, sync, version) linked to it as a shared library.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The README's first quick-start command (.ci/run runs the second).
cmake --workflow --preset pipeline

# The install-and-consume commands, as docs/install.md shows them. They leave
# the scratch directory in $work and the installed tree in $prefix; the
# directory goes when this script exits.
source examples/consumer/install_and_consume.sh

echo "=== no installed file names the source tree or the scratch directory"
for path in "$PWD" "$work"; do
  if grep -rlF "$path" "$prefix"; then
    echo "the files above hold the path $path: the package is not relocatable" >&2
    exit 1
  fi
done

echo "=== the installed tree works where it was moved to"
moved="$work/moved"
mv "$prefix" "$moved"
cmake -S examples/consumer -B "$work/moved_find_package" -DCMAKE_PREFIX_PATH="$moved"
cmake --build "$work/moved_find_package"
"$work/moved_find_package/consumer"
g++ examples/consumer/main.cpp $(PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --cflags --libs service) \
  -o "$work/moved_consumer"
"$work/moved_consumer"

echo "=== the tests of the public face, with the library as a shared object"
cmake --workflow --preset shared
test -L build/shared/crates/service/libservice.so
ldd build/shared/crates/service/tests/merge_pipeline_tests | grep -F "libservice.so.0.1 => $PWD/build/shared/"
cmake --install build/shared --prefix "$work/shared"
cmake -S examples/consumer -B "$work/shared_find_package" -DCMAKE_PREFIX_PATH="$work/shared"
cmake --build "$work/shared_find_package"
"$work/shared_find_package/consumer"
ldd "$work/shared_find_package/consumer" | grep -F "libservice.so.0.1 => $work/shared/lib/"
