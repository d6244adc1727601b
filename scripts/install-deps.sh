#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: packages already present are left alone, and apt is only asked
# when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libjavascriptcoregtk-4.1-dev libxtst-dev
  libtbb-dev libopencv-dev opencv-data
  libturbojpeg0-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev libtiff-dev libheif-dev
  libraw-dev libexiv2-dev liblcms2-dev
  libpango1.0-dev libcairo2-dev libfontconfig-dev fonts-bebas-neue fonts-dejavu-extra
  libgphoto2-dev libusb-1.0-0-dev libcurl4-openssl-dev libsqlite3-dev
  libboost-json1.81-dev libicu-dev libtesseract-dev tesseract-ocr-eng tesseract-ocr-spa
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  xvfb xauth x11-apps imagemagick locales dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The reply tests run under a Spanish locale to prove numbers never follow it.
if ! locale -a 2>/dev/null | grep -qi '^es_ES.utf8$'; then
  sed -i 's/^# *es_ES.UTF-8 UTF-8/es_ES.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^es_ES.UTF-8 UTF-8' /etc/locale.gen || echo 'es_ES.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi
