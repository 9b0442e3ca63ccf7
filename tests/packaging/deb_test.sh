#!/usr/bin/env bash
# cpack -G DEB: the package unpacks into a folder and its vconv runs from there; its Depends
# name the libraries loaded at run time; lintian finds no error.
#   deb_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/pkg" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
fail=0
problem() { echo "$*"; fail=1; }

dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/vconv" --version | grep -q '^vconv [0-9]' || problem "vconv --version"
[ "$("$work/root/usr/bin/vconv" --list-formats)" = "$("$build/bin/vconv" --list-formats)" ] \
    || problem "vconv --list-formats differs from the build's"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libavcodec59 libavformat59 libavfilter8 libavutil57 libswscale6 libswresample4 \
           libsdl2-2.0-0 libopencore-amrnb0 libjpeg62-turbo libpng16-16 libgif7 libqt6widgets6; do
    grep -qE "(^|, )$lib( |,|$)" <<< "$depends" || problem "Depends lacks $lib: $depends"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vconv-gui ./usr/share/vconv/skins/ ./usr/share/applications/org.example.vconv.desktop \
         ./usr/share/man/man1/vconv.1.gz ./usr/share/doc/vconv/copyright; do
    grep -qF " $f" <<< "$contents" || problem "package lacks $f"
done

lintian --tag-display-limit 0 "$deb" > "$work/lintian.log" 2>&1 || true
grep -v 'running with root privileges' "$work/lintian.log" || true
grep -q '^E: ' "$work/lintian.log" && problem "lintian reports errors"
exit "$fail"
