#!/usr/bin/env bash
# Builds the Debian package of the two programs in build/run (the folder scripts/run.sh uses).
#   scripts/package.sh          writes build/run/qdat-parser_<version>_<arch>.deb
#   scripts/package.sh --check  then installs it with dpkg, runs the installed programs and
#                               their manual page, removes it and checks that none of its files
#                               is left (CI does this)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --package
dir="$root/build/run"
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DQDAT_TESTS=OFF -DQDAT_BENCH=OFF -DQDAT_TOOLS=OFF
rm -f "$dir"/qdat-parser_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/qdat-parser_*.deb)
echo "Package: $deb"
dpkg-deb -f "$deb" Depends
[ "${1:-}" = "--check" ] || exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if dpkg-query -W -f='${Status}' qdat-parser 2>/dev/null | grep -q "installed"; then
  echo "qdat-parser is installed already; not touching it." >&2
  exit 1
fi
work=$(mktemp -d)
removed=false
cleanup() {
  $removed || $SUDO dpkg -r qdat-parser >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
$SUDO dpkg -i "$deb"
dpkg -L qdat-parser >"$work/files"

# From PATH and the installed paths, as a user would.
cd "$work"
[ "$(command -v qdat_parser)" = /usr/bin/qdat_parser ]
[ "$(qdat_parser -v)" = "$(dpkg-deb -f "$deb" Version)" ]
examples=/usr/share/doc/qdat-parser/examples
qdat_parser "$examples/survey.json" -t "$examples/survey.parser" -o survey.gsf -q
qdat_gsf info survey.gsf | tee info.txt
grep -q "^Rows: [1-9]" info.txt
grep -q "^Spectra: [1-9][0-9]* of 512 channels" info.txt
# PNG pictures come from the map module, which the installed program finds in the package's
# library folder.
grep -q "^/usr/lib/.*/qdat/qdat_gsf_maps.so$" "$work/files"
qdat_gsf plot survey.gsf -o track.png -c hDOP -q
[ "$(head -c 8 track.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]
[ "$(man -w qdat_parser)" = /usr/share/man/man1/qdat_parser.1.gz ]
[ "$(man -w qdat_gsf)" = /usr/share/man/man1/qdat_gsf.1.gz ]
MANWIDTH=80 man qdat_gsf 2>&1 | grep -q -- "--threads"

$SUDO dpkg -r qdat-parser
removed=true
left=0
while IFS= read -r path; do
  # Folders the system owns (/usr, /usr/bin, ...) stay; the package's own files must not.
  if [ -e "$path" ] && ! [ -d "$path" ]; then
    echo "Left behind: $path" >&2
    left=1
  fi
done <"$work/files"
[ -d /usr/share/doc/qdat-parser ] && { echo "Left behind: /usr/share/doc/qdat-parser" >&2; left=1; }
((left == 0))
echo "The package installs, runs and removes cleanly."
