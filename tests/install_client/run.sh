#!/bin/sh
# Installs the built project into a temporary prefix, then builds and runs a
# client program and the library examples against the installed CMake package,
# and checks the pkg-config files. README shows each example's source and
# output below a marker line "<!-- FILE -->" / "<!-- output of PROGRAM -->";
# both must match what was compiled and run here.
set -eu
build=$1
client_src=$2
flags=${3:-}
src=$(cd "$client_src/../.." && pwd)
examples="$src/examples/library"
readme="$src/README.md"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Staged below DESTDIR: the install lays out the site root too, and the build's
# own site root is in use by the tests running beside this one.
DESTDIR="$tmp/stage" cmake --install "$build" --prefix "/prefix" >/dev/null
mv "$tmp/stage/prefix" "$tmp/prefix"
test -f "$tmp/prefix/include/vesk/vesk_lib.h"
test -f "$tmp/prefix/include/vesk/vesk_stat.h"
test -f "$tmp/prefix/include/vesk/vesk_version.h"
test -x "$tmp/prefix/bin/tarnlocus"

# The manual page and the bash completion, found from the install folder.
if command -v help2man >/dev/null && command -v man >/dev/null; then
  MANPAGER=cat MANWIDTH=100 man -M "$tmp/prefix/share/man" tarnlocus 2>/dev/null >"$tmp/man.txt"
  grep -q '^NAME' "$tmp/man.txt" && grep -q -- '--threads' "$tmp/man.txt" ||
    { echo "man shows no tarnlocus page from the install folder" >&2; exit 1; }
fi
if [ -f /usr/share/bash-completion/bash_completion ]; then
  mkdir "$tmp/words" && touch "$tmp/words/genes.gtf" && mkdir "$tmp/words/reports"
  # completions_for LINE: what the completion offers for the last word of "tarnlocus LINE"
  # (a LINE ending in a blank completes an empty word).
  completions_for() {
    (cd "$tmp/words" && XDG_DATA_DIRS="$tmp/prefix/share" bash -c '
      . /usr/share/bash-completion/bash_completion
      __load_completion tarnlocus || { echo "no completion found"; exit 1; }
      COMP_LINE="tarnlocus $1"; COMP_POINT=${#COMP_LINE}
      read -ra COMP_WORDS <<<"$COMP_LINE"
      [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _tarnlocus tarnlocus "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "; true' complete "$1")
  }
  # Each case: the words typed | what is offered.
  while IFS='|' read -r words offered; do
    got=$(completions_for "$words")
    [ "$got" = "$offered" ] || { echo "completing '$words' offers '$got', not '$offered'" >&2; exit 1; }
  done <<'CASES'
--thr|--threads 
--engine=|--engine=native --engine=pipeline 
--sam|--samples 
-r g|genes.gtf 
--out-dir |reports 
--threads |
CASES
fi

# configure_and_build SOURCE_DIR BUILD_DIR
configure_and_build() {
  cmake -S "$1" -B "$2" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$2" >/dev/null
}
configure_and_build "$client_src" "$tmp/build"
"$tmp/build/client"
PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig:$tmp/prefix/lib/x86_64-linux-gnu/pkgconfig" \
  pkg-config --exists vesk_lib vesk_stat

# The fenced block that follows the line "<!-- $1 -->" in README.
readme_block() {
  awk -v marker="<!-- $1 -->" '
    state == 0 && $0 == marker { state = 1; next }
    state == 1 && /^```/ { state = 2; next }
    state == 2 && /^```/ { found = 1; exit }
    state == 2 { print }
    END { exit (found ? 0 : 1) }' "$readme"
}
# same WHAT EXPECTED_FILE ACTUAL_FILE: fails, showing the difference, unless equal.
same() {
  if ! diff -u "$2" "$3"; then
    echo "README is stale: $1 differs (- README, + actual)" >&2
    exit 1
  fi
}

configure_and_build "$examples" "$tmp/examples"
(cd "$examples" && "$tmp/examples/fasta_frames" sample.fa) >"$tmp/fasta_frames.out"
"$tmp/examples/two_groups" >"$tmp/two_groups.out"
for f in fasta_frames.cpp two_groups.cpp; do
  readme_block "examples/library/$f" >"$tmp/readme.$f" || { echo "README shows no examples/library/$f" >&2; exit 1; }
  same "examples/library/$f" "$tmp/readme.$f" "$examples/$f"
done
for p in fasta_frames two_groups; do
  readme_block "output of $p" >"$tmp/readme.$p.out" || { echo "README shows no output of $p" >&2; exit 1; }
  same "the output of $p" "$tmp/readme.$p.out" "$tmp/$p.out"
done
echo "installed package: client and library examples built and ran; README matches them"
