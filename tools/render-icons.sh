#!/usr/bin/env bash
# Renders the program's icon, app/resources/icons/codbarras.svg, into the PNG sizes that are
# committed beside it and installed under the hicolor theme, and the Windows icon file made of
# four of them. Run after changing the SVG; needs rsvg-convert (Debian librsvg2-bin) and
# convert (Debian imagemagick).
set -euo pipefail
icons=$(cd "$(dirname "$0")/../app/resources/icons" && pwd)
for size in 16 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" "$icons/codbarras.svg" \
        --output "$icons/codbarras-$size.png"
done
convert "$icons/codbarras-16.png" "$icons/codbarras-32.png" "$icons/codbarras-48.png" \
    "$icons/codbarras-256.png" "$icons/codbarras.ico"
