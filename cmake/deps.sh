#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when all are present.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config
      qt6-base-dev qt6-base-dev-tools libgl-dev
      libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev libswscale-dev
      libswresample-dev libavdevice-dev libsdl2-dev libopencore-amrnb-dev
      libjpeg-dev libpng-dev libgif-dev libgtest-dev ccache clang-format
      ffmpeg fonts-noto-cjk xvfb xauth qt6-translations-l10n xdg-utils
      parallel appstream lintian desktop-file-utils dpkg-dev fakeroot file man-db)
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
