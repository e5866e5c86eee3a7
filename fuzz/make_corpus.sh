#!/usr/bin/env bash
# Writes the fuzzer's seed corpus: small valid and broken greymaps, into fuzz/corpus/.
set -euo pipefail
usage="usage: fuzz/make_corpus.sh   (no arguments)"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
esac
if [ $# -gt 0 ]; then echo "make_corpus.sh: takes no arguments" >&2; echo "$usage" >&2; exit 2; fi
dir="$(dirname "$0")/corpus"
mkdir -p "$dir"
seed() { printf "$2" > "$dir/$1"; }

seed valid-3x2        'P5\n3 2\n255\n\001\200\377\020\300\012\050\100'
seed comments         'P5\n# a comment\n#\n4 1\n255\n\310\074\012\074\050\200'
seed p2-magic         'P2\n2 2\n255\n\377\000\000\377\050\120'
seed one-wide         'P5\n1 5\n255\n\310\074\074\000\074\050\100'
seed one-high         'P5\n6 1\n255\n\074\074\310\000\074\074\050\100'
seed snake-5x5        'P5\n5 5\n255\n\310\074\074\074\074\000\000\000\000\074\074\074\074\074\074\074\000\000\000\000\074\074\074\074\074\050\100'
seed zero             'P5\n0 0\n255\n'
seed zero-huge        'P5\n0 2147483647\n255\n'
seed truncated        'P5\n4 4\n255\n\001\002\003'
seed hostile          'P5\n1000000000 1000000000\n255\nxxxx'
seed negative         'P5\n-3 2\n255\n'
seed beyond-long      'P5\n99999999999999999999 1\n255\n'
seed overflow         'P5\n4294967296 4294967296\n255\n'
seed no-size          'P5\nwide high\n255\n'
seed ends-early       'P5\n# only comments\n'
seed long-comment     "P5\n#$(printf '%0100d' 0) 9 9\n2 1\n255\n\310\074\050\100"
seed empty            ''
seed words-3x2        'P5\n3 2\n65535\n\000\001\200\000\377\377\000\310\001\000\020\000\310\100'
seed words-comments   'P5 # one\n3 # two\n2\n# three\n1000\n\000\001\003\350\000\310\001\000\000\020\000\150\310\100'
seed plain-3x2        'P2\n3 2\n255\n1 128 255\n# a comment\n16 200 40\n\310\100'
seed plain-words      'P2 3 2 65535 0 300 65535 12 9999 40\n\310\100'
seed plain-broken     'P2\n3 2\n255\n1 2 -3 4 5 6\n'
seed crlf             'P5\r\n3 2\r\n255\r\n\001\200\377\020\300\012\050\100'
seed one-line         'P5 3 2 255\n\001\200\377\020\300\012\050\100'
seed pixmap           'P6\n1 1\n255\n\001\002\003'
seed pam-grey         'P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\001\200\377\020\300\012'
seed pam-words        'P7\n# c\nMAXVAL 1000\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nENDHDR\n\000\001\003\350\000\310\001\000'
seed pam-rgb          'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\001\002\003'
