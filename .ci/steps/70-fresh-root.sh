#!/usr/bin/env bash
# The README's quick start on a brand-new Debian 12 root, as a newcomer runs
# it: debootstrap (minbase) from the archive this machine's apt uses, the
# README's install line as root, then the two quick-start commands as an
# ordinary user in a copy of the tracked files. Fails when any of them fails.
#
# Within .ci/run (CCACHE_DIR set), the user's build reads the run's compiler
# cache, read-only: a file the host compiled with the same compiler, flags
# and headers comes from it, so the step does not compile the tree a second
# time. That hides nothing the check is for: a header the install line
# failed to bring fails the preprocessor as it would without the cache, and
# configuring and linking are never cached. ccache is installed in the root
# for that, after the README's line.
#
# The root with the README's packages installed is kept as a tarball under
# SERVICE_CI_CACHE (default /var/cache/service-ci), keyed by the archive, the
# install line and the week, so a later run on this machine skips debootstrap
# and the downloads; the install line still runs every time. The build is
# never kept. Everything else lives in one scratch folder that goes when the
# step ends, pass or fail; the mounts live in a mount namespace of their own
# and end with it.
set -euo pipefail
cd "$(dirname "$0")/../.."
suite=bookworm
cache="${SERVICE_CI_CACHE:-/var/cache/service-ci}"
jobs="$(nproc)"

for tool in debootstrap unshare chroot zstd git; do
  command -v "$tool" >/dev/null || { echo "fresh-root needs $tool (.ci/packages.txt)" >&2; exit 1; }
done

mirror="$(bash .ci/lib/apt-mirror.sh "$suite")"
# The ```sh block after the README's line about a fresh machine.
install_line="$(awk '
  index($0, "On a fresh Debian 12 machine, install the tools once") { found = 1; next }
  found && !inside && /^```sh[ \t]*$/ { inside = 1; next }
  inside && /^```/ { exit }
  inside { print }
' README.md)"
if [[ -z "$install_line" ]]; then
  echo "README.md has no sh block after \"On a fresh Debian 12 machine, install the tools once\"" >&2
  exit 1
fi
echo "archive: ${mirror} (${suite}); the README's install line:"
echo "$install_line"

work="$(mktemp -d /var/tmp/service-fresh-root.XXXXXX)"
root="$work/root"
child=
partial=
cleanup() {
  local status=$?
  [[ -n "$partial" ]] && rm -f "$partial"
  # unshare ignores SIGTERM and SIGINT while it waits; SIGKILL ends it, and
  # with it (--kill-child) every process of its PID namespace.
  if [[ -n "$child" ]]; then
    kill -KILL "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  # The mounts are in the namespace that ended with the child; never delete
  # through one that is still there.
  if grep -qF " $root/" /proc/self/mountinfo; then
    echo "fresh-root: something is still mounted under $root; left in place" >&2
    exit 1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The mounts are made private to the new namespace. Where "/" is no mount
# point (this script itself run in a chroot) it cannot be made private, and
# the mounts are then as private as the mount they are made in.
propagation=private
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "fresh-root: / cannot be made private here (a chroot?); its mounts keep their propagation"
  propagation=unchanged
fi

# in_root USER COMMAND...: COMMAND as USER inside the root, with /proc, /dev
# and /dev/shm mounted in a mount and PID namespace of its own, so that
# nothing it mounts or starts outlives it.
in_root() {
  unshare --mount --pid --fork --kill-child --propagation "$propagation" -- bash -c '
    set -euo pipefail
    root=$1 user=$2
    shift 2
    unmount() {
      for point in "$root/var/cache/host-ccache" "$root/dev/shm" "$root/dev" "$root/proc"; do
        if mountpoint -q "$point"; then umount "$point"; fi
      done
    }
    trap unmount EXIT
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    if [[ -n "${SERVICE_ROOT_CCACHE:-}" ]]; then
      mkdir -p "$root/var/cache/host-ccache"
      mount --bind -o ro "$SERVICE_ROOT_CCACHE" "$root/var/cache/host-ccache"
    fi
    if [[ $user == root ]]; then
      chroot "$root" "$@"
    else
      chroot "$root" runuser -u "$user" -- "$@"
    fi
  ' in_root "$root" "$@" &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=
  return "$status"
}

# The environment of a login on the new machine, plus the debconf frontend
# that asks nothing (there is no terminal).
plain_env=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)

key="$(printf '%s\n' "$mirror" "$suite" "$(dpkg --print-architecture)" "$(date -u +%G-%V)" \
  "$install_line" | sha256sum | cut -c1-16)"
tarball="$cache/root-$key.tar.zst"
mkdir -p "$root"
if [[ -f "$tarball" ]]; then
  echo "--- the root from $tarball (debootstrap and the README's packages, cached)"
  zstd -dc "$tarball" | tar -x --numeric-owner -C "$root"
else
  echo "--- debootstrap --variant=minbase $suite"
  include=()
  [[ "$mirror" == https:* ]] && include=(--include=ca-certificates)
  debootstrap --variant=minbase "${include[@]}" "$suite" "$root" "$mirror"
fi
# What the installer of a Debian machine writes and debootstrap does not.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
[[ -f "$root/etc/hosts" ]] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' \
  >"$root/etc/hosts"

echo "--- the README's install line, as root"
printf '%s\n' "$install_line" >"$root/root/install.sh"
in_root root "${plain_env[@]}" HOME=/root DEBIAN_FRONTEND=noninteractive bash -ex /root/install.sh
rm "$root/root/install.sh"
if [[ -n "${CCACHE_DIR:-}" ]]; then
  echo "--- ccache in the root, to read this run's compiler cache"
  in_root root "${plain_env[@]}" HOME=/root DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends ccache
fi

if [[ ! -f "$tarball" ]]; then
  echo "--- keeping the root with its packages as $tarball"
  mkdir -p "$cache"
  # Written under a name of its own and renamed, so that a run at the same
  # time reads a whole tarball or none.
  partial="$(mktemp "$cache/.root-$key.XXXXXX")"
  tar -c --numeric-owner --one-file-system -C "$root" \
    --exclude=./var/cache/apt/archives/*.deb --exclude=./proc/* . |
    zstd -q -f -T0 -3 -o "$partial"
  chmod 644 "$partial"
  mv -f "$partial" "$tarball"
  partial=
  find "$cache" -maxdepth 1 -name 'root-*.tar.zst' ! -name "root-$key.tar.zst" -delete
fi

# The copy sits at the path this checkout has, so that the compiler cache
# sees the same file names: a unity build's batch files name their sources
# by absolute path, which CCACHE_BASEDIR does not rewrite.
source_dir="$PWD"
echo "--- the tracked files, copied for a user to ${source_dir}"
in_root root useradd --create-home --shell /bin/bash newcomer
mkdir -p "$root$source_dir"
git ls-files -z >"$work/files"
[[ -s "$work/files" ]] || { echo "git ls-files selected no file" >&2; exit 1; }
tar -c --null -T "$work/files" -f - | tar -x -C "$root$source_dir"
in_root root chown -R newcomer:newcomer "$source_dir"

cache_env=()
if [[ -n "${CCACHE_DIR:-}" ]]; then
  export SERVICE_ROOT_CCACHE="$CCACHE_DIR"
  cache_env=(CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR=/var/cache/host-ccache CCACHE_READONLY=1
    CCACHE_TEMPDIR=/tmp/ccache "CCACHE_BASEDIR=${source_dir}" CCACHE_NOHASHDIR=1
    "CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-}")
fi
echo "--- the quick start, as a user, on ${jobs} cores"
in_root newcomer "${plain_env[@]}" HOME=/home/newcomer USER=newcomer LOGNAME=newcomer \
  CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs" "${cache_env[@]}" \
  bash -c 'cd "$1" && set -x &&
    cmake --workflow --preset pipeline &&
    cmake --workflow --preset test' quick_start "$source_dir"
