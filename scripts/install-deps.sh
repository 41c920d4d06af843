#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quick when all are present.
# Without root and without sudo it only checks: it names what is missing and fails if anything is.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libopencv-dev
  libavcodec-dev libavformat-dev libavutil-dev libavdevice-dev libswscale-dev libswresample-dev
  ffmpeg
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev qtmultimedia5-dev libqt5svg5-dev qttools5-dev-tools
  libtinyxml-dev libpano13-dev libann-dev
  libboost-dev libboost-graph-dev libboost-log-dev libboost-thread-dev libboost-system-dev libboost-date-time-dev
  libexiv2-dev libjsoncpp-dev libcurl4-openssl-dev
  dcraw qt5-image-formats-plugins chromium-headless-shell
  libmfx-dev libva-dev libffmpeg-nvenc-dev
  libglu1-mesa-dev libglx-mesa0 libgl1-mesa-dri xvfb xauth x11-utils
  librtsp-server-perl
  locales
)

# How to run a command as root: directly, through sudo, or not at all.
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  as_root=(false)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "${as_root[0]-}" = false ]; then
    echo "Missing packages; as root, run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma for the tests that check numbers ignore the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if [ "${as_root[0]-}" = false ]; then
    echo "Note: the de_DE.UTF-8 locale is not generated, so the locale tests cannot use a decimal" \
         "comma. As root: enable it in /etc/locale.gen and run locale-gen." >&2
  elif [ -f /etc/locale.gen ]; then
    "${as_root[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    "${as_root[@]}" locale-gen >/dev/null 2>&1 || true
  fi
fi
