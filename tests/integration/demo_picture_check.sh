#!/usr/bin/env bash
# demo_picture_check.sh <file.ppm>: whether a viewer window's picture shows
# the demo host's test picture: along a line through its upper third, the
# seven colour bars of velmora_demo_picture (white, yellow, cyan, green,
# magenta, red, blue), each over a fair part of the width and in that order
# from left to right. A window that shows itself (a dark picture of its own
# overlay) or nothing fails. Prints what it found; exit 0 when it matches.
set -u
FILE="$1"
[ -s "$FILE" ] || { echo "no picture at $FILE"; exit 1; }
read -r magic <"$FILE"
{ read -r _; read -r width height; read -r depth; } <"$FILE"
if [ "$magic" != P6 ] || [ "${depth:-}" != 255 ] || [ -z "${width:-}" ] || [ -z "${height:-}" ]; then
  echo "$FILE is not an 8-bit PPM picture"
  exit 1
fi
header=$(( ${#magic} + ${#width} + ${#height} + ${#depth} + 4 ))
row=$(( height * 3 / 10 ))
tail -c +$(( header + row * width * 3 + 1 )) "$FILE" | head -c $(( width * 3 )) | od -An -v -tu1 -w3 |
  awk -v width="$width" '
    BEGIN {
      split("white yellow cyan green magenta red blue", name, " ")
      split("255 255 0 0 255 255 0", r, " "); split("255 255 255 255 0 0 0", g, " "); split("255 0 255 0 255 0 255", b, " ")
    }
    NF == 3 {
      for (i = 1; i <= 7; i++) {
        if ((($1 - r[i]) ^ 2 + ($2 - g[i]) ^ 2 + ($3 - b[i]) ^ 2) < 70 ^ 2) { count[i]++; sum[i] += x; break }
      }
      x++
    }
    END {
      ok = 1; last = -1
      for (i = 1; i <= 7; i++) {
        share = count[i] / width
        centre = count[i] ? sum[i] / count[i] : -1
        printf "%s: %.0f%% of the line, centred at %.0f\n", name[i], share * 100, centre
        if (share < 0.05 || centre <= last) ok = 0
        last = centre
      }
      exit (ok ? 0 : 1)
    }'
