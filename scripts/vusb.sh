#!/usr/bin/env bash
# Builds libgphoto2's virtual PTP camera (the "vusb" port driver, which plays
# a Nikon body whose card is a folder) from Debian's source package of the
# installed libgphoto2-dev, into $ORV_BUILD_DIR/vusb (default build/vusb):
#   iolibs/vusb.so         the port driver alone (tests point IOLIBS here)
#   vcamera/DCIM/100TEST   the camera's card (its folder is compiled in)
#   .stamp                 the libgphoto2-dev version and folder it was built for
# Nothing is done when that version is already built there. The source comes
# through a private apt state in vusb/apt whose one source is the deb-src
# twin of this machine's Debian entries; the system's apt lists, caches and
# sources are never touched. Exits non-zero when the camera cannot be built,
# so a test run never goes on without it. About a minute, mostly download.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${ORV_BUILD_DIR:-build}
mkdir -p "$BUILD_DIR"
OUT=$(cd "$BUILD_DIR" && pwd)/vusb
JOBS=${ORV_VUSB_JOBS:-$(nproc)}

say() { echo "vusb: $*" >&2; }
die() { say "$*"; exit 1; }

version=$(dpkg-query -W -f='${Version}' libgphoto2-dev 2>/dev/null) ||
  die "libgphoto2-dev is not installed (scripts/install-deps.sh)"
stamp="$version $OUT"
if [ -f "$OUT/iolibs/vusb.so" ] && [ "$(cat "$OUT/.stamp" 2>/dev/null)" = "$stamp" ]; then
  mkdir -p "$OUT/vcamera/DCIM/100TEST"
  exit 0
fi
case "$OUT" in
  *[[:space:]\"\'\\]*) die "the build folder's path ($OUT) must not hold spaces or quotes: it is compiled into the driver" ;;
esac
for tool in apt-get apt-cache dpkg-source make cc python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh)"
done
[ -f /usr/include/ltdl.h ] || die "libltdl-dev is missing (scripts/install-deps.sh)"
started=$(date +%s)

# --- the private apt state ------------------------------------------------
APT=$OUT/apt
rm -rf "$APT" "$OUT/src"
mkdir -p "$APT/sources.list.d" "$APT/lists/partial" "$APT/cache/archives/partial" "$OUT/src"
: >"$APT/sources.list"
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}") || codename=
[ -n "$codename" ] || codename=$(sed -n 's/^deb[[:space:]].*debian[^[:space:]]*[[:space:]]\+\([a-z]\+\)[[:space:]].*/\1/p' \
  /etc/apt/sources.list 2>/dev/null | head -n1)
[ -n "$codename" ] || codename=unknown  # then every Debian entry counts
python3 scripts/debsrc_entries.py /etc/apt "$codename" "$APT/sources.list.d/debian-src.sources" ||
  die "no Debian entries in /etc/apt to take the sources from"
apt_private=(
  -o "Dir::Etc::SourceList=$APT/sources.list"
  -o "Dir::Etc::SourceParts=$APT/sources.list.d"
  -o "Dir::State::Lists=$APT/lists"
  -o "Dir::Cache=$APT/cache"
  -o "Dir::Cache::pkgcache=$APT/cache/pkgcache.bin"
  -o "Dir::Cache::srcpkgcache=$APT/cache/srcpkgcache.bin"
  -o "Acquire::Retries=3"
)
# As root, apt downloads as the user _apt, who cannot write into the build folder.
if [ "$(id -u)" = 0 ]; then apt_private+=(-o "APT::Sandbox::User=root"); fi

say "fetching the source of libgphoto2 $version"
apt-get -q "${apt_private[@]}" update >"$OUT/apt-update.log" 2>&1 ||
  { tail -n 20 "$OUT/apt-update.log" >&2; die "apt-get update of the source entries failed"; }
fetch() { (cd "$OUT/src" && apt-get -q "${apt_private[@]}" source "libgphoto2=$1") >"$OUT/apt-source.log" 2>&1; }
if ! fetch "$version"; then
  # The archive keeps only the newest revision of a release: one of the same
  # upstream version builds the same driver for the installed library.
  upstream=${version#*:}
  upstream=${upstream%-*}
  other=$(apt-cache "${apt_private[@]}" showsrc libgphoto2 2>/dev/null | sed -n 's/^Version: //p' |
    grep -E "^([0-9]+:)?${upstream//./\\.}-" | sort -V | tail -n1) || other=
  [ -n "$other" ] && fetch "$other" ||
    { tail -n 20 "$OUT/apt-source.log" >&2; die "apt-get source libgphoto2=$version failed"; }
  say "the archive no longer has $version; built from $other, the same upstream release"
fi
port_dir=$(find "$OUT/src" -mindepth 2 -maxdepth 2 -type d -name libgphoto2_port | head -n1)
[ -n "$port_dir" ] && [ -x "$port_dir/configure" ] || die "the source has no libgphoto2_port/configure"

# --- the port driver -------------------------------------------------------
say "building the virtual camera"
(
  cd "$port_dir"
  ./configure --enable-vusb --disable-nls >"$OUT/configure.log" 2>&1 ||
    { tail -n 30 "$OUT/configure.log" >&2; exit 1; }
  make -j"$JOBS" vcameradir="$OUT/vcamera" >"$OUT/make.log" 2>&1 ||
    { tail -n 30 "$OUT/make.log" >&2; exit 1; }
) || die "building the port driver failed (logs in $OUT)"
so=$(find "$port_dir" -path '*/.libs/vusb.so' | head -n1)
[ -n "$so" ] || die "the build made no vusb.so"
mkdir -p "$OUT/iolibs" "$OUT/vcamera/DCIM/100TEST"
rm -f "$OUT/iolibs/"*.so
cp "$so" "$OUT/iolibs/vusb.so"
echo "$stamp" >"$OUT/.stamp"
rm -rf "$OUT/src" "$APT/cache"
say "built $OUT/iolibs/vusb.so in $(($(date +%s) - started)) s"
