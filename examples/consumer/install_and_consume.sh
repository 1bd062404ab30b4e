# From the repository root: install the library into a scratch prefix, then
# build and run the consumer project against it three ways.
work=$(mktemp -d)
prefix="$work/prefix"
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_LIBDIR=lib \
  -DSERVICE_BUILD_TESTS=OFF -DSERVICE_BUILD_EXAMPLES=OFF -DSERVICE_BUILD_BENCHMARKS=OFF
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

# 3. pkg-config, through CMake and straight from the compiler
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
cmake -S examples/consumer -B "$work/pkg-config" -DSERVICE_CONSUMER_VIA=pkg-config
cmake --build "$work/pkg-config"
"$work/pkg-config/consumer"
g++ examples/consumer/main.cpp $(pkg-config --cflags --libs service) -o "$work/consumer"
"$work/consumer"
