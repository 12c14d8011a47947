#!/bin/sh
# Draws the program's icon (an open book on red) into an .ico file with eight 32-bit images.
set -e
convert -size 256x256 xc:none \
  -fill '#b8322a' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill white -draw 'roundrectangle 40,56 124,200 10,10' -draw 'roundrectangle 132,56 216,200 10,10' \
  -fill '#b8322a' \
  -draw 'rectangle 56,84 108,94' -draw 'rectangle 56,112 108,122' -draw 'rectangle 56,140 108,150' \
  -draw 'rectangle 148,84 200,94' -draw 'rectangle 148,112 200,122' -draw 'rectangle 148,140 200,150' \
  -depth 8 -define png:color-type=6 -define icon:auto-resize=256,128,96,64,48,32,24,16 "$1"
