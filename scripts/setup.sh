#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Quelvara
# needs. Safe to run again: apt-get only installs what is missing.
# Works as root or, for another user, through sudo.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  # engine tests
  googletest libgtest-dev libgmock-dev
  # the window
  qt6-base-dev qt6-translations-l10n libgl-dev
  fonts-dejavu-core fonts-liberation fontconfig
  # end-to-end window tests and screenshots (openbox frames the windows)
  xvfb xdotool x11-utils x11-xserver-utils imagemagick openbox
  # tests that run the program as an unprivileged user
  util-linux
  # the layering check of the source tree (scripts/check_layers.py)
  python3
  # the manual page: its formatting check, and `man` as the README says
  groff-base man-db
  # benchmarks and comparison tools; bench/run.sh reads hyperfine's JSON
  # with JSON::PP, which comes with perl (perl-modules), not perl-base
  hyperfine dos2unix time perl
  # audio fixtures for the MP3 tests
  lame twolame sox mp3val mpg123
  # the picture restorers (CRC-32 and inflate, the JPEG decoder) and their
  # fixtures (imagemagick above; optipng writes one IDAT, cjpeg restarts)
  zlib1g-dev libjpeg62-turbo-dev optipng libjpeg-turbo-progs
  # taggers for the MP3 fixtures and the fuzz corpus
  id3v2 eyed3 python3-mutagen kid3-cli mp3gain
  # layer III frame checks (libavcodec's decoder), and ffmpeg's encoders
  # (mp2, libmp3lame, libshine) for their tests
  libavcodec-dev libavutil-dev pkg-config ffmpeg
  # the FLAC and Ogg restorers (libFLAC's decoder) and their fixtures
  libflac-dev flac vorbis-tools opus-tools
  # the archive restorers' fixtures (zip with bzip2, unzip -t, pigz, gzip, tar)
  zip unzip pigz gzip tar bzip2 libbz2-dev
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup.sh: cal ser root o tenir sudo per instal·lar paquets" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup.sh: installing ${missing[*]}"
# sudo resets the environment, so the setting goes on the command line
# itself (env works the same as root and through sudo).
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends "${missing[@]}"
