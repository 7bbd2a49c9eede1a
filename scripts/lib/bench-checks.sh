# shellcheck shell=bash
# Sourced by scripts/test-bench-package and scripts/test-boot: what sondeat and
# eclairage must give when run through the installed benchrun. The caller
# defines say and complain; check_picture needs ImageMagick (identify, convert).

# sondeat's whole standard output: the CH query it sent, then the module's ten
# reply bytes, each as 0xHH and as itself.
sondeat_output() {
    printf 'Trame envoy\303\251e : 0x7E 0x00 0x04 0x08 0x52 0x43 0x48 0x1A \n'
    printf 'Octets lus : 10\n'
    printf 'Trame re\303\247ue : 0x7E ~ \n0x00 \000 \n0x06 \006 \n0x88 \210 \n0x52 R \n'
    printf '0x43 C \n0x48 H \n0x00 \000 \n0x0C \014 \n0x8E \216 \n'
}

# The picture eclairage leaves on a module that was off: 488x128 pixels, the
# glass blue (0000FF), every one of the 32 cells' 40 dots unlit (4x4 pixels of
# 0101E8 each), and the module's dark frame (181818).
eclairage_picture_colours='0000FF 32384
0101E8 20480
181818 9600'

# check_picture PNG: the size and the count of each colour.
check_picture() {
    local png=$1 size colours
    [ -f "$png" ] || { complain "eclairage: no picture $png"; return 1; }
    size=$(identify -format '%wx%h' "$png") || { complain "eclairage: $png is no picture"; return 1; }
    [ "$size" = 488x128 ] || { complain "eclairage: the picture is $size, not 488x128"; return 1; }
    colours=$(convert "$png" -format %c histogram:info:- \
        | sed -n 's/^ *\([0-9]*\): .* #\([0-9A-F]\{6\}\).*/\2 \1/p' | sort)
    if [ "$colours" != "$eclairage_picture_colours" ]; then
        complain "eclairage: the picture's colours (hex, pixels) are"
        echo "$colours" | sed 's/^/    /' >&2
        complain "where the blue display wants"
        echo "$eclairage_picture_colours" | sed 's/^/    /' >&2
        return 1
    fi
    say "  benchrun --lcd-picture -- eclairage: 488x128, blue glass, 1280 unlit dots, the frame"
}
