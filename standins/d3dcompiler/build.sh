#!/usr/bin/env bash
# Builds the stand-in shader compiler, d3dcompiler_47.dll, into the dependency
# cache: the HLSL compiler of the vkd3d that Debian's trixie wine source package
# bundles (libs/vkd3d), with vkd3d-structured-buffers.patch applied, under the
# D3DCompile layer in dll/. Run by scripts/setup.sh; a second run finds the DLL
# in the cache and only prints its folder.
#
#   build.sh DEPS_ROOT      prints the folder that holds d3dcompiler_47.dll
#
# The source comes through an apt configuration of its own in DEPS_ROOT/apt-trixie
# (trixie's source index from the Debian archive that the machine's own sources
# name, checked against Debian's archive keyring); the machine's apt sources are
# left as they are. The DLL's folder, DEPS_ROOT/d3dcompiler-<key>, is keyed on
# this script, dll/, the patch, the toolchain file and the wine source version, so
# that changing any of them builds a new one and leaves the other dependencies
# alone. Concurrent runs wait for each other.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
deps_root=${1:?usage: build.sh DEPS_ROOT}
suite=trixie
vkd3d_version=1.14
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
log() { echo "shader compiler: $*" >&2; }
fail() { log "$*"; exit 1; }

mkdir -p "$deps_root"
apt_dir=$deps_root/apt-$suite

# The Debian archive of the machine's own sources: the first binary entry for its
# release, in a deb822 .sources file or a one-line .list file.
archive_uri() {
  local codename f
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case $f in
      *.sources)
        awk -v cn="$codename" 'BEGIN { RS = ""; FS = "\n" }
          {
            types = suites = uris = ""; enabled = "yes"
            for (i = 1; i <= NF; i++) {
              if ($i ~ /^[ \t]*#/) continue
              n = index($i, ":"); key = tolower(substr($i, 1, n - 1)); value = substr($i, n + 1)
              if (key == "types") types = value
              else if (key == "suites") suites = value
              else if (key == "uris") uris = value
              else if (key == "enabled") enabled = value
            }
            if ((" " types " ") ~ /[ \t]deb[ \t]/ && (" " suites " ") ~ ("[ \t]" cn "[ \t]") && enabled !~ /no/) {
              split(uris, u, " "); print u[1]; exit
            }
          }' "$f" ;;
      *)
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk -v cn="$codename" '$1 == "deb" && $3 == cn { print $2; exit }' ;;
    esac
  done | head -n1
}

# apt on the private configuration only, one run at a time.
papt() { flock "$apt_dir/.lock" env APT_CONFIG="$apt_dir/apt.conf" "$@"; }

# Under the apt lock.
configure_apt() {
  local uri
  uri=$(archive_uri)
  [ -n "$uri" ] || fail "no Debian archive found in the machine's apt sources"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d" \
    "$apt_dir/preferences.d"
  [ -f "$apt_dir/status" ] || : > "$apt_dir/status"
  cat > "$apt_dir/apt.conf.new" <<CONF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::Etc::Preferences "$apt_dir/preferences";
Dir::Etc::PreferencesParts "$apt_dir/preferences.d";
Dir::State "$apt_dir";
Dir::State::Lists "$apt_dir/lists";
Dir::State::status "$apt_dir/status";
Dir::Cache "$apt_dir/cache";
Acquire::Languages "none";
CONF
  echo "deb-src [signed-by=$keyring] $uri $suite main" > "$apt_dir/sources.list.new"
  # A changed archive makes the lists stale.
  if ! cmp -s "$apt_dir/sources.list.new" "$apt_dir/sources.list" 2>/dev/null; then
    rm -f "$apt_dir/lists/"*_Sources* "$apt_dir/lists/"*Release*
  fi
  mv "$apt_dir/apt.conf.new" "$apt_dir/apt.conf"
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
}

refresh_lists() {
  log "reading $suite's source index"
  papt apt-get update -qq >&2 || fail "cannot read $suite's source index"
}

# The newest wine source version in the lists, read from the archive when they hold none.
wine_version() {
  local v
  v=$( { papt apt-cache showsrc --only-source wine 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -n1)
  if [ -z "$v" ]; then
    refresh_lists
    v=$(papt apt-cache showsrc --only-source wine | sed -n 's/^Version: //p' | sort -V | tail -n1)
  fi
  [ -n "$v" ] || fail "no wine source package in $suite"
  echo "$v"
}

work=""
trap '[ -z "$work" ] || rm -rf "$work"' EXIT

build() { # version, output folder
  local version=$1 out=$2 src
  work=$(mktemp -d)
  log "fetching wine $version's source from $suite"
  if ! (cd "$work" && papt apt-get source -qq "wine=$version" >/dev/null 2>&1); then
    return 1
  fi
  src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'wine-*' | head -n1)
  [ -n "$src" ] || fail "wine's source did not unpack"
  grep -q "PACKAGE_VERSION \"$vkd3d_version\"" "$src/libs/vkd3d/config.h" ||
    fail "wine $version bundles another vkd3d than $vkd3d_version, for which the patch is written"
  patch -p1 -s -N -d "$src" < "$here/vkd3d-structured-buffers.patch" || fail "the vkd3d patch does not apply"
  log "building d3dcompiler_47.dll into $out"
  cmake -S "$here/dll" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DWINE_SOURCE_DIR="$src" >&2
  cmake --build "$work/build" -j "$(nproc)" >&2
  rm -rf "$out" && mkdir -p "$out"
  cp "$work/build/d3dcompiler_47.dll" "$out/"
  printf 'wine %s (%s), vkd3d %s\n' "$version" "$suite" "$vkd3d_version" > "$out/versions.txt"
  touch "$out/.complete"
}

mkdir -p "$apt_dir"
(flock 7 && configure_apt) 7>"$apt_dir/.lock"
for attempt in 1 2; do
  version=$(wine_version)
  key=$( (cat "$here/build.sh" "$here/vkd3d-structured-buffers.patch" "$here"/dll/* \
    "$root/cmake/toolchain-mingw.cmake"; echo "wine=$version") | sha256sum | cut -c1-16)
  out=$deps_root/d3dcompiler-$key
  if [ -f "$out/.complete" ]; then
    echo "$out"
    exit 0
  fi
  exec 9>"$out.lock"
  flock 9
  if [ -f "$out/.complete" ] || build "$version" "$out"; then
    echo "$out"
    exit 0
  fi
  # The archive has moved on since the lists were read.
  [ "$attempt" = 1 ] || fail "cannot fetch wine $version's source"
  refresh_lists
done
