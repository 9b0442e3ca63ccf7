#!/bin/sh
# Makes the manual page of vconv from its --help text, so that the two never disagree:
#   helptoman.sh VCONV_PROGRAM VERSION OUTPUT
# The help's usage lines become SYNOPSIS, its option table OPTIONS, the paragraphs after it
# DESCRIPTION and its last line EXIT STATUS; ENVIRONMENT, FILES and EXAMPLES are written here.
set -eu
program=$1 version=$2 output=$3
"$program" --help | awk -v version="$version" '
function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); return s }
function text(s) { s = esc(s); if (s ~ /^[.\x27]/) s = "\\&" s; return s }
function add(part, line) { out[part] = out[part] line "\n" }
BEGIN { section = "synopsis" }
section == "synopsis" {
    if ($0 == "Usage:") { add("synopsis", ".nf"); next }
    if ($0 == "") { add("synopsis", ".fi"); section = "options"; next }
    sub(/^  /, ""); add("synopsis", text($0)); next
}
section == "options" {
    if ($0 == "") { section = "after"; next }
    if ($0 ~ /^-/ || $0 ~ /^  -/) {
        line = $0; sub(/^ +/, "", line)
        label = line; sub(/  .*/, "", label)
        rest = substr(line, length(label) + 1); sub(/^ +/, "", rest)
        add("options", ".TP"); add("options", "\\fB" esc(label) "\\fR")
        if (rest != "") add("options", text(rest))
    } else {
        sub(/^ +/, ""); add("options", text($0))
    }
    next
}
{
    if ($0 ~ /^Exit status:/) { section = "exit" }
    part = section == "exit" ? "exit" : "description"
    if ($0 == "") { add(part, ".PP"); next }
    if ($0 ~ /^  /) { sub(/^  /, ""); add(part, ".nf"); add(part, "  " text($0)); add(part, ".fi"); next }
    add(part, text($0))
}
END {
    print ".TH VCONV 1 \"\" \"vconv " version "\" \"User Commands\""
    print ".SH NAME"
    print "vconv \\- convert video and audio files with the VConv format catalogue"
    print ".SH SYNOPSIS"
    printf "%s", out["synopsis"]
    print ".SH DESCRIPTION"
    print "Converts each FILE with one entry of the catalogue of target formats that the desktop"
    print "program offers, composed as its options window composes the entry, on the same engine."
    print ".PP"
    printf "%s", out["description"]
    print ".SH OPTIONS"
    printf "%s", out["options"]
    print ".SH EXIT STATUS"
    printf "%s", out["exit"]
    print ".SH ENVIRONMENT"
    print ".TP"
    print ".B TMPDIR"
    print "Folder of the copies kept of standard input and of an output for standard output"
    print "(default \\fI/tmp\\fR)."
    print ".TP"
    print ".B SVT_LOG"
    print "Log level of the SVT\\-AV1 encoder (default 2, warnings only)."
    print ".TP"
    print ".B QT_QPA_PLATFORM"
    print "The window system of \\fB\\-\\-preview\\fR (for example offscreen)."
    print ".SH FILES"
    print ".TP"
    print ".I /usr/share/doc/vconv/scale\\-out.md"
    print "Recipes for batches across many machines (GNU parallel, Slurm, Kubernetes)."
    print ".PP"
    print "vconv reads no settings file; the desktop program keeps its own in"
    print "\\fI$XDG_CONFIG_HOME/vconv/system.ini\\fR."
    print ".SH EXAMPLES"
    print "Convert every AVI file of a folder to the first catalogue entry, two at once:"
    print ".PP"
    print ".nf"
    print "  vconv \\-\\-format 300 \\-\\-output\\-dir out \\-\\-jobs 2 *.avi"
    print ".fi"
    print ".PP"
    print "Convert a tree of sources listed by find, keeping its folders, and resume after a stop:"
    print ".PP"
    print ".nf"
    print "  find in \\-name \\(aq*.mov\\(aq \\-print0 |"
    print "    vconv \\-\\-format 300 \\-\\-output\\-dir out \\-\\-keep\\-tree in \\-\\-skip\\-existing \\e"
    print "          \\-\\-files\\-from \\- \\-\\-null"
    print ".fi"
    print ".PP"
    print "Use vconv as a filter:"
    print ".PP"
    print ".nf"
    print "  vconv \\-\\-format 325 \\-o \\- \\- < talk.mp4 > talk.wav"
    print ".fi"
    print ".SH SEE ALSO"
    print "\\fBvconv\\-gui\\fR(1), \\fBvconv\\-transcode\\fR(1), \\fBparallel\\fR(1)"
}' > "$output.tmp"
mv "$output.tmp" "$output"
