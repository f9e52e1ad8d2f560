#!/usr/bin/env bash
# Makes the seed corpora of the Ogg and FLAC fuzz targets (fuzz/ogg_corpus,
# fuzz/flac_corpus): small real files from Debian's encoders, each under
# 16 KiB, with comments that hold a CR LF and LF bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$here/ogg_corpus" "$here/flac_corpus"
comment=$'COMMENT=una\r\nlinia\nmes'
sox -R -n -r 8000 -c 1 -b 16 "$work/noise.wav" synth 0.25 whitenoise vol 0.5
sox -R -n -r 8000 -c 2 -b 16 "$work/tone.wav" synth 0.3 sine 440 vol 0.5
convert -size 8x8 plasma:fractal "$work/cover.png"
convert -size 8x8 plasma:fractal "$work/cover.jpg"
oggenc -Q -q 2 -c "$comment" "$work/noise.wav" -o "$here/ogg_corpus/vorbis_noise.ogg"
oggenc -Q -q 0 "$work/tone.wav" -o "$here/ogg_corpus/vorbis_tone.ogg"
opusenc --quiet --bitrate 48 --comment "$comment" "$work/noise.wav" "$here/ogg_corpus/opus_noise.opus"
opusenc --quiet --bitrate 24 "$work/tone.wav" "$here/ogg_corpus/opus_tone.opus"
flac -s -f -b 576 -T "$comment" "$work/noise.wav" -o "$here/flac_corpus/noise.flac"
flac -s -f -b 1152 --no-padding --picture="3|image/png|||$work/cover.png" "$work/tone.wav" \
  -o "$here/flac_corpus/tone_png.flac"
flac -s -f -b 576 --no-padding --picture="3|image/jpeg|||$work/cover.jpg" "$work/noise.wav" \
  -o "$here/flac_corpus/noise_jpeg.flac"
ls -l "$here/ogg_corpus" "$here/flac_corpus"
