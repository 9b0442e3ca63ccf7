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

id=io.github.vconv.VConv
for f in bin/vconv bin/vconv-transcode bin/vconv-gui bin/vconv-play \
         share/vconv/skins/OneBlue.sui share/vconv/sounds/cam.wav share/vconv/help/index.html \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/man/man1/vconv.1.gz share/man/man1/vconv-gui.1.gz share/man/man1/vconv-play.1.gz \
         share/man/man1/vconv-transcode.1.gz \
         share/doc/vconv/README.md share/doc/vconv/CHANGELOG.md share/doc/vconv/scale-out.md \
         share/doc/vconv/copyright share/doc/vconv-gui/copyright; do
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

grep -q '<project_license>GPL-3.0-or-later</project_license>' "$prefix/share/metainfo/$id.metainfo.xml" \
    || problem "AppStream licence"
grep -q '^License: GPL-3.0-or-later' "$prefix/share/doc/vconv/copyright" || problem "copyright licence"
grep -rqE 'example\.(org|com)|\.invalid' "$prefix/share/metainfo" "$prefix/share/applications" \
    "$prefix/share/doc/vconv/copyright" && problem "a made-up address is installed"

# Manual pages render without a warning and have the sections a reader looks for; vconv's
# names every option of its help.
for page in vconv vconv-transcode vconv-gui vconv-play; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || problem "$page.1: $warnings"
    sections=$(zcat "$prefix/share/man/man1/$page.1.gz" | sed -n 's/^\.SH "*\([^"]*\)"*$/\1/p' | tr '\n' ',')
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
        grep -q "$section," <<< "$sections" || problem "$page.1 has no $section section: $sections"
    done
done
manual=$(MANWIDTH=80 man -l "$prefix/share/man/man1/vconv.1.gz" 2>/dev/null)
for option in $("$prefix/bin/vconv" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$option" <<< "$manual" || problem "vconv.1 lacks $option"
done

# The installed programs run from the prefix, far from the build tree.
"$prefix/bin/vconv" --version | grep -q '^vconv [0-9]' || problem "vconv --version"
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/vconv-gui" --version | grep -q '[0-9]\.[0-9]' || problem "vconv-gui --version"
# The viewer answers --help and --version where there is no display at all.
for option in --help --version; do
    env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/vconv-play" $option \
        > "$prefix/play.out" 2>&1 || problem "vconv-play $option: $(cat "$prefix/play.out")"
done
grep -q '^vconv-play [0-9]' "$prefix/play.out" || problem "vconv-play --version: $(cat "$prefix/play.out")"
[ "$("$prefix/bin/vconv" --list-formats)" = "$("$build/bin/vconv" --list-formats)" ] \
    || problem "vconv --list-formats differs from the build's"
ffmpeg -v error -f lavfi -i sine=frequency=440 -t 1 "$prefix/tone.wav"
"$prefix/bin/vconv" --format 323 --output-dir "$prefix/out" "$prefix/tone.wav" > /dev/null \
    || problem "installed vconv cannot convert"
[ -s "$prefix/out/tone.mp3" ] || problem "no output of the installed vconv"
# The command-line component alone in a prefix of its own converts: it needs none of the
# desktop program's files.
cli=$(mktemp -d)
trap 'rm -rf "$prefix" "$cli"' EXIT
cmake --install "$build" --prefix "$cli" --component cli > /dev/null
[ -e "$cli/bin/vconv-gui" ] && problem "the command-line component installs vconv-gui"
[ -e "$cli/share/vconv" ] && problem "the command-line component installs the desktop files"
"$cli/bin/vconv" --format 323 --output-dir "$cli/out" "$prefix/tone.wav" > /dev/null \
    || problem "vconv installed alone cannot convert"
[ -s "$cli/out/tone.mp3" ] || problem "no output of vconv installed alone"
# The README's table of formats is the one the program prints.
bash "$(dirname "$0")/../../docs/make-formats-table.sh" --check "$prefix/bin/vconv" || fail=1
exit "$fail"

