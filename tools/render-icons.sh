#!/usr/bin/env bash
# Renders the program's icon, app/resources/icons/codbarras.svg, into the PNG sizes that are
# committed beside it and installed under the hicolor theme. Run after changing the SVG;
# needs rsvg-convert (Debian librsvg2-bin).
set -euo pipefail
icons=$(cd "$(dirname "$0")/../app/resources/icons" && pwd)
for size in 16 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" "$icons/codbarras.svg" \
        --output "$icons/codbarras-$size.png"
done
