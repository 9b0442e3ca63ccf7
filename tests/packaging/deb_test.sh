#!/usr/bin/env bash
# cpack -G DEB: two packages, vconv (the command line) and vconv-gui (the desktop program, which
# depends on it). The command-line package unpacked alone converts a file; each package's
# Depends name the libraries loaded at run time; lintian, pedantic tags included, finds
# nothing to report but a few informational tags of its own runs.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The packager's name and address are a build setting (the project has no address of its own);
# the change log that carries them is made again with them.
maintainer=$(cmake -L -N "$build" 2>/dev/null | sed -n 's/^VCONV_MAINTAINER:STRING=//p')
if [ -z "$maintainer" ]; then
    cmake -DVCONV_MAINTAINER="Package Tester <tester@example.net>" "$build" > /dev/null
    cmake --build "$build" --target vconv_install_files > /dev/null
fi
(cd "$build" && cpack -G DEB -B "$work/pkg" > "$work/cpack.log" 2>&1) \
    || { cat "$work/cpack.log"; exit 1; }
cli=$(ls "$work"/pkg/vconv_*.deb)
gui=$(ls "$work"/pkg/vconv-gui_*.deb)
fail=0
problem() { echo "$*"; fail=1; }

dpkg-deb -x "$cli" "$work/root"
"$work/root/usr/bin/vconv" --version | grep -q '^vconv [0-9]' || problem "vconv --version"
[ "$("$work/root/usr/bin/vconv" --list-formats)" = "$("$build/bin/vconv" --list-formats)" ] \
    || problem "vconv --list-formats differs from the build's"
ffmpeg -v error -f lavfi -i sine=frequency=440 -t 1 "$work/tone.wav"
"$work/root/usr/bin/vconv" --format 323 -o "$work/tone.mp3" "$work/tone.wav" > /dev/null \
    || problem "vconv of the package cannot convert"
[ -s "$work/tone.mp3" ] || problem "no output of the package's vconv"
# The command line links Qt Core only: a node that only converts gets no window system.
for program in vconv vconv-transcode; do
    qt=$(ldd "$work/root/usr/bin/$program" | grep -o 'libQt6[A-Za-z]*' | sort -u | tr '\n' ' ')
    echo "Qt libraries of the package's $program: $qt"
    [ "$qt" = "libQt6Core " ] || problem "$program links more of Qt than its core: $qt"
done
# --preview without the desktop package converts all the same and says why no window came;
# with it unpacked beside, the windows come from its module.
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 "$work/clip.mkv"
preview() { # log file
    QT_QPA_PLATFORM=offscreen "$work/root/usr/bin/vconv" --format 1 --preview --overwrite \
        --output-dir "$work/seen" "$work/clip.mkv" > /dev/null 2> "$1" || problem "vconv --preview: $(cat "$1")"
}
preview "$work/alone.log"
grep -q 'no preview windows (package vconv-gui)' "$work/alone.log" || problem "vconv --preview alone: $(cat "$work/alone.log")"
dpkg-deb -x "$gui" "$work/root"
preview "$work/both.log"
grep -qi 'preview window' "$work/both.log" && problem "vconv --preview with vconv-gui: $(cat "$work/both.log")"

has_all() { # package, field, names...
    local value
    value=$(dpkg-deb -f "$1" "$2")
    shift 2
    for name in "$@"; do
        grep -qE "(^|, )$name( |,|$)" <<< "$value" || problem "$2 lacks $name: $value"
    done
}
has_all "$cli" Depends libavcodec59 libavformat59 libavfilter8 libavutil57 libswscale6 \
    libswresample4 libqt6core6 libopencore-amrnb0
has_all "$gui" Depends vconv libsdl2-2.0-0 libavcodec59 libjpeg62-turbo libpng16-16 libgif7 \
    libqt6widgets6
grep -qE 'libqt6(gui|widgets)6' <<< "$(dpkg-deb -f "$cli" Depends)" \
    && problem "vconv depends on Qt's GUI libraries: $(dpkg-deb -f "$cli" Depends)"
grep -qF "vconv (= $(dpkg-deb -f "$cli" Version))" <<< "$(dpkg-deb -f "$gui" Depends)" \
    || problem "vconv-gui does not depend on this vconv: $(dpkg-deb -f "$gui" Depends)"
echo "Depends of vconv: $(dpkg-deb -f "$cli" Depends)"
echo "Depends of vconv-gui: $(dpkg-deb -f "$gui" Depends)"

contains() { # package, paths...
    local contents
    contents=$(dpkg-deb -c "$1")
    local deb=$1
    shift
    for f in "$@"; do
        grep -qF " $f" <<< "$contents" || problem "$(basename "$deb") lacks $f"
    done
}
contains "$cli" ./usr/bin/vconv ./usr/bin/vconv-transcode ./usr/share/man/man1/vconv.1.gz \
    ./usr/share/man/man1/vconv-transcode.1.gz ./usr/share/doc/vconv/copyright \
    ./usr/share/doc/vconv/changelog.gz
contains "$gui" ./usr/bin/vconv-gui ./usr/bin/vconv-play ./usr/share/vconv/skins/ \
    ./usr/share/applications/io.github.vconv.VConv.desktop \
    ./usr/share/metainfo/io.github.vconv.VConv.metainfo.xml ./usr/share/man/man1/vconv-gui.1.gz \
    ./usr/share/doc/vconv-gui/copyright ./usr/share/doc/vconv-gui/changelog.gz
grep -qE ' ./usr/lib/[^/]+/vconv/vconv-previewwindow\.so$' <<< "$(dpkg-deb -c "$gui")" \
    || problem "vconv-gui lacks the preview module"
dpkg-deb -c "$cli" | grep -qE ' ./usr/(bin/vconv-gui|share/vconv/)' \
    && problem "the command-line package holds desktop files"

# Tags lintian gives on its own runs (as root, for a package not uploaded) are not the package's.
lintian -I --pedantic --tag-display-limit 0 "$cli" "$gui" > "$work/lintian.log" 2>&1 || true
grep -vE 'running with root privileges|^N: ' "$work/lintian.log" || true
grep -qE '^[EWP]: ' "$work/lintian.log" && problem "lintian reports errors, warnings or pedantic tags"
# A build with the hardening flags (the default) binds its programs at start.
if grep -q '^VCONV_HARDENING:BOOL=ON' "$build/CMakeCache.txt"; then
    grep -q 'hardening-no-bindnow' "$work/lintian.log" && problem "programs built without bindnow"
fi
exit "$fail"
