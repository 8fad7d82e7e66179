#!/usr/bin/env bash
# Draws the application icon (the start page's mark: a rounded blue square
# with a white Z) in every size the configuration names. The results are
# committed; run this again only to change the icon. Needs ImageMagick and the
# DejaVu fonts.
set -euo pipefail
cd "$(dirname "$0")"
draw() {  # size file
  local s=$1 r=$(( $1 * 12 / 44 )) p=$(( $1 * 20 / 44 ))
  convert -size "${s}x${s}" xc:none -fill '#2447d6' \
    -draw "roundrectangle 0,0,$((s - 1)),$((s - 1)),$r,$r" \
    -fill white -font DejaVu-Sans-Bold -pointsize "$(( p * 3 / 2 ))" -gravity center \
    -annotate +0+0 'Z' -strip -depth 8 "PNG32:$2"
}
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
draw 16 /tmp/zv-icon-16.png
draw 48 /tmp/zv-icon-48.png
convert /tmp/zv-icon-16.png 32x32.png /tmp/zv-icon-48.png 128x128@2x.png icon.ico
rm -f /tmp/zv-icon-16.png /tmp/zv-icon-48.png
# ICNS: the header, then one entry per size holding the PNG as it is.
python3 - <<'PY'
import struct
entries = b""
for kind, name in ((b"icp5", "32x32.png"), (b"ic07", "128x128.png"), (b"ic08", "128x128@2x.png")):
    data = open(name, "rb").read()
    entries += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(entries) + 8) + entries)
PY
