#!/bin/sh
# Makes the manual page of vconv from its --help text, so that the two never disagree:
#   helptoman.sh VCONV_PROGRAM VERSION OUTPUT
set -eu
program=$1 version=$2 output=$3
"$program" --help | awk -v version="$version" '
function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); return s }
function text(s) { s = esc(s); if (s ~ /^[.\x27]/) s = "\\&" s; return s }
BEGIN {
    print ".TH VCONV 1 \"\" \"vconv " version "\" \"User Commands\""
    print ".SH NAME"
    print "vconv \\- convert video and audio files with the VConv format catalogue"
    section = "synopsis"
}
section == "synopsis" {
    if ($0 == "Usage:") { print ".SH SYNOPSIS"; print ".nf"; next }
    if ($0 == "") { print ".fi"; print ".SH OPTIONS"; section = "options"; next }
    sub(/^  /, ""); print text($0); next
}
section == "options" {
    if ($0 == "") { section = "after"; print ".SH DESCRIPTION"; next }
    if ($0 ~ /^-/ || $0 ~ /^  -/) {
        line = $0; sub(/^ +/, "", line)
        label = line; sub(/  .*/, "", label)
        rest = substr(line, length(label) + 1); sub(/^ +/, "", rest)
        print ".TP"; print "\\fB" esc(label) "\\fR"
        if (rest != "") print text(rest)
    } else {
        sub(/^ +/, ""); print text($0)
    }
    next
}
{
    if ($0 == "") { print ".PP"; next }
    if ($0 ~ /^Exit status:/) { print ".SH EXIT STATUS" }
    if ($0 ~ /^  /) { sub(/^  /, ""); print ".nf"; print "  " text($0); print ".fi"; next }
    print text($0)
}
END {
    print ".SH SEE ALSO"
    print "\\fBvconv\\-gui\\fR(1), \\fBparallel\\fR(1)"
    print ".PP"
    print "/usr/share/doc/vconv/scale\\-out.md: batches across many machines."
}' > "$output.tmp"
mv "$output.tmp" "$output"
