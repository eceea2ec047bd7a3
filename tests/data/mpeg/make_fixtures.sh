#!/bin/sh
# Regenerates the MPEG audio test streams in this directory.
# Needs: sox, lame, twolame, ffmpeg, espeak-ng (Debian packages of those names).
# The reference decoding is done by the tests themselves through libmpg123.
set -e
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Sources.
sox -n -r 44100 -c 2 "$tmp/chord.wav" synth 1.0 pluck C3 pluck E4 pluck G4 pluck C5 remix 1,3 2,4 vol 0.9
sox -n -r 48000 -c 2 "$tmp/sweep.wav" synth 0.8 sine 30-20000 sine 20000-30 vol 0.5
sox -n -r 44100 -c 2 "$tmp/noise.wav" synth 0.6 pinknoise pinknoise vol 0.4
espeak-ng -s 190 -w "$tmp/speech.wav" "Decoding speech is a good test"
sox "$tmp/speech.wav" -r 22050 -c 1 "$tmp/speech22.wav" trim 0 1.2
sox "$tmp/speech.wav" -r 16000 -c 1 "$tmp/speech16.wav" trim 0 1.2
sox "$tmp/speech.wav" -r 32000 -c 1 "$tmp/speech32.wav" trim 0 1.0
sox -n -r 44100 -c 2 "$tmp/clicks.wav" synth 0.8 square 4 square 5.5 vol 0.6 : synth 0.8 sine 300
sox -n -r 44100 -c 2 "$tmp/loud.wav" synth 0.7 sine 55 square 880 remix 1,2 1,2 gain 6 2>/dev/null
sox "$tmp/chord.wav" -r 22050 "$tmp/chord22.wav" vol 0.9
sox "$tmp/chord.wav" -r 24000 "$tmp/chord24.wav"
sox "$tmp/sweep.wav" -r 24000 "$tmp/sweep24.wav" trim 0 0.6
sox "$tmp/noise.wav" -r 32000 "$tmp/noise32.wav"
sox "$tmp/chord.wav" -r 48000 "$tmp/chord48.wav"

# Layer III (lame; -t leaves out the information frame so every frame is audio).
lame -t --quiet -b 128 "$tmp/chord.wav" l3_joint_128.mp3
lame -t --quiet -V 2 "$tmp/noise.wav" l3_vbr_noise.mp3
lame -t --quiet -m s -b 320 "$tmp/sweep.wav" l3_stereo_320_48k.mp3
lame -t --quiet -m m -b 64 "$tmp/speech32.wav" l3_mono_64_32k.mp3
lame -t --quiet -m f -b 112 "$tmp/noise.wav" l3_forced_ms_112.mp3
lame -t --quiet -p -b 96 "$tmp/clicks.wav" l3_crc_short_blocks.mp3
lame -t --quiet -b 128 "$tmp/loud.wav" l3_saturated_128.mp3
lame -t --quiet -b 64 "$tmp/chord22.wav" l3_lsf_joint_64_22k.mp3
lame -t --quiet -m s -b 160 "$tmp/sweep24.wav" l3_lsf_stereo_160_24k.mp3
lame -t --quiet -m m -b 8 --resample 16 "$tmp/speech16.wav" l3_lsf_mono_8_16k.mp3
lame -t --quiet -m m -V 5 "$tmp/speech22.wav" l3_lsf_vbr_mono_22k.mp3
lame -t --quiet -m d -b 96 "$tmp/chord.wav" l3_dual_96.mp3

# Layer II (twolame and ffmpeg's encoder).
twolame --quiet -b 192 "$tmp/chord.wav" l2_stereo_192.mp2
twolame --quiet -m j -b 128 "$tmp/noise.wav" l2_joint_128.mp2
twolame --quiet -m m -b 48 "$tmp/chord48.wav" l2_mono_48_48k.mp2
twolame --quiet -m s -b 64 "$tmp/noise32.wav" l2_stereo_64_32k.mp2
twolame --quiet -m d -b 192 "$tmp/chord.wav" l2_dual_192.mp2
twolame --quiet -p -b 256 "$tmp/chord48.wav" l2_crc_256_48k.mp2
twolame --quiet -m j -b 64 "$tmp/chord24.wav" l2_lsf_joint_64_24k.mp2
twolame --quiet -m m -b 32 "$tmp/speech16.wav" l2_lsf_mono_32_16k.mp2
ffmpeg -loglevel error -y -i "$tmp/sweep.wav" -c:a mp2 -b:a 384k -f mp2 l2_ffmpeg_384_48k.mp2
ffmpeg -loglevel error -y -i "$tmp/speech22.wav" -c:a mp2 -b:a 64k -f mp2 l2_ffmpeg_lsf_64_22k.mp2
