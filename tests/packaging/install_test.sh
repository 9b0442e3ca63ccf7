#!/usr/bin/env bash
# cmake --install into a fresh prefix: every file in its place, the desktop entry, AppStream
# metadata and manual pages valid, and the installed programs working from there.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
fail=0
problem() { echo "$*"; fail=1; }

id=org.example.vconv
for f in bin/vconv bin/vconv-gui bin/vconv-play \
         share/vconv/skins/OneBlue.sui share/vconv/sounds/cam.wav share/vconv/help/index.html \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/man/man1/vconv.1.gz share/man/man1/vconv-gui.1.gz share/man/man1/vconv-play.1.gz \
         share/doc/vconv/README.md share/doc/vconv/CHANGELOG.md share/doc/vconv/scale-out.md \
         share/doc/vconv/copyright; do
    [ -s "$prefix/$f" ] || problem "missing: $f"
done
for size in 48 128 256; do
    png=$prefix/share/icons/hicolor/${size}x$size/apps/$id.png
    file "$png" | grep -q "PNG image data, $size x $size" || problem "icon $size: $(file "$png")"
done

desktop-file-validate "$prefix/share/applications/$id.desktop" || problem "desktop entry"
grep -q '^Name\[zh_CN\]=' "$prefix/share/applications/$id.desktop" || problem "no Chinese name"
grep -q '^MimeType=.*video/mp4;.*audio/mpeg;' "$prefix/share/applications/$id.desktop" \
    || problem "video and audio types"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" > /dev/null \
    || problem "AppStream metadata"

# Manual pages render without a warning; vconv's names every option of its help.
for page in vconv vconv-gui vconv-play; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || problem "$page.1: $warnings"
done
manual=$(MANWIDTH=80 man -l "$prefix/share/man/man1/vconv.1.gz" 2>/dev/null)
for option in $("$prefix/bin/vconv" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$option" <<< "$manual" || problem "vconv.1 lacks $option"
done

# The installed programs run from the prefix, far from the build tree.
"$prefix/bin/vconv" --version | grep -q '^vconv [0-9]' || problem "vconv --version"
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/vconv-gui" --version | grep -q '[0-9]\.[0-9]' || problem "vconv-gui --version"
[ "$("$prefix/bin/vconv" --list-formats)" = "$("$build/bin/vconv" --list-formats)" ] \
    || problem "vconv --list-formats differs from the build's"
ffmpeg -v error -f lavfi -i sine=frequency=440 -t 1 "$prefix/tone.wav"
"$prefix/bin/vconv" --format 323 --output-dir "$prefix/out" "$prefix/tone.wav" > /dev/null \
    || problem "installed vconv cannot convert"
[ -s "$prefix/out/tone.mp3" ] || problem "no output of the installed vconv"
# The README's table of formats is the one the program prints.
bash "$(dirname "$0")/../../docs/make-formats-table.sh" --check "$prefix/bin/vconv" || fail=1
exit "$fail"
