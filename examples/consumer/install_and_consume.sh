# Installs the library into a scratch prefix, then builds and runs the
# consumer project against it four ways. The scratch folder ($work) goes when
# the shell that ran (or sourced) this file exits, pass or fail, unless
# KEEP_WORK=1 is set.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
for tool in cmake g++ pkg-config; do
  command -v "$tool" >/dev/null || { echo "install_and_consume.sh needs $tool: apt-get install $tool" >&2; exit 1; }
done
work=$(mktemp -d)
prefix="$work/prefix"
if [[ ${KEEP_WORK:-0} == 1 ]]; then
  echo "keeping the scratch folder $work"
else
  trap 'rm -rf "$work"' EXIT
fi

cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR=lib \
  -DSERVICE_BUILD_TESTS=OFF -DSERVICE_BUILD_EXAMPLES=OFF -DSERVICE_BUILD_BENCHMARKS=OFF \
  -DSERVICE_BUILD_RECIPIENTD=OFF
cmake --build "$work/build" --parallel
cmake --install "$work/build" --prefix "$prefix"

# 1. find_package(service CONFIG), told where the prefix is
cmake -S examples/consumer -B "$work/find_package" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$work/find_package"
"$work/find_package/consumer"

# 2. add_subdirectory of the library's source tree (needs no install)
cmake -S examples/consumer -B "$work/add_subdirectory" -DSERVICE_CONSUMER_VIA=add_subdirectory
cmake --build "$work/add_subdirectory"
"$work/add_subdirectory/consumer"

# 3. pkg-config, through CMake and straight from the compiler (needs pkg-config)
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cmake -S examples/consumer -B "$work/pkg-config" -DSERVICE_CONSUMER_VIA=pkg-config
cmake --build "$work/pkg-config"
"$work/pkg-config/consumer"
g++ examples/consumer/main.cpp $(pkg-config --cflags --libs service) -o "$work/consumer"
"$work/consumer"

# 4. FetchContent, here from this source tree (no network needed)
cmake -S examples/consumer -B "$work/fetchcontent" -DSERVICE_CONSUMER_VIA=fetchcontent
cmake --build "$work/fetchcontent"
"$work/fetchcontent/consumer"
