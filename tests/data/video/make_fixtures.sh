#!/bin/sh
# Makes the video tests' fixtures with ffmpeg into the folder given (nothing when it exists):
# Ogg Theora files and raw reference decodes of them. A run writes into a folder of its own
# and renames it into place, so test programs that start together never see half a set.
#   plain.ogv   320 x 240, 25 fps, 4:2:0, 12 frames      plain.yuv   its 4:2:0 decode
#   offset.ogv  322 x 242 (coded larger), 8 frames       offset.yuv
#   c422.ogv    96 x 64, 4:2:2, 4 frames                 c422.yuv
#   c444.ogv    96 x 64, 4:4:4, 4 frames                 c444.yuv
#   sound.ogv   320 x 240 with a Vorbis stream, 8 frames
#   audio.ogg   Vorbis only
#   cut_headers.ogv  plain.ogv cut inside its setup header
# With "bench" after the folder it makes the decoding benchmark's videos instead:
#   bench640.ogv, bench1280.ogv   640 x 480 and 1280 x 720, 25 fps, 4:2:0, 50 frames
# With "seeds" it makes the video fuzz target's seeds (committed in tests/data/fuzz/fuzz_video):
#   tiny420.ogv 16 x 16, 3 frames; tiny444.ogv 16 x 16 4:4:4, 2 frames; odd422.ogv 18 x 14
#   (a picture inside a larger coded frame) 4:2:2, 2 frames
set -eu
out="$1"
kind="${2:-tests}"
[ -d "$out" ] && exit 0
command -v ffmpeg >/dev/null || { echo "make_fixtures.sh: ffmpeg is missing (scripts/install-deps.sh)" >&2; exit 1; }
tmp="$out.tmp.$$"
rm -rf "$tmp"
mkdir -p "$tmp"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
video() {  # name size frames pixel-format
  ff -f lavfi -i "testsrc=size=$2:rate=25" -frames:v "$3" -pix_fmt "$4" -c:v libtheora -q:v 6 "$tmp/$1.ogv"
  ff -i "$tmp/$1.ogv" -f rawvideo -pix_fmt "$4" "$tmp/$1.yuv"
}
if [ "$kind" = seeds ]; then
  ff -f lavfi -i "testsrc=size=16x16:rate=25" -frames:v 3 -pix_fmt yuv420p -c:v libtheora -q:v 2 "$tmp/tiny420.ogv"
  ff -f lavfi -i "testsrc=size=16x16:rate=25" -frames:v 2 -pix_fmt yuv444p -c:v libtheora -q:v 2 "$tmp/tiny444.ogv"
  ff -f lavfi -i "testsrc=size=18x14:rate=25" -frames:v 2 -pix_fmt yuv422p -c:v libtheora -q:v 2 "$tmp/odd422.ogv"
  mv -T "$tmp" "$out" 2>/dev/null || rm -rf "$tmp"
  exit 0
fi
if [ "$kind" = bench ]; then
  for size in 640x480 1280x720; do
    ff -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 50 -pix_fmt yuv420p -c:v libtheora -q:v 7 \
      "$tmp/bench${size%%x*}.ogv"
  done
  mv -T "$tmp" "$out" 2>/dev/null || rm -rf "$tmp"
  exit 0
fi
video plain 320x240 12 yuv420p
video offset 322x242 8 yuv420p
video c422 96x64 4 yuv422p
video c444 96x64 4 yuv444p
ff -f lavfi -i "testsrc=size=320x240:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -frames:v 8 -t 0.32 -pix_fmt yuv420p -c:v libtheora -q:v 6 -c:a libvorbis "$tmp/sound.ogv"
ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 0.2 -c:a libvorbis "$tmp/audio.ogg"
head -c 1500 "$tmp/plain.ogv" > "$tmp/cut_headers.ogv"
mv -T "$tmp" "$out" 2>/dev/null || rm -rf "$tmp"
