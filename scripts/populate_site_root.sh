#!/bin/sh
# Lays out the site root below $1 and links the external programs and data
# that the library and the tool run from there. Programs not found on this
# machine are left absent (the caller then reports them as missing). Never
# fails the build: a site root that cannot be written gives a warning.
#   populate_site_root.sh SITE_ROOT [FINAL_SITE_ROOT]
# FINAL_SITE_ROOT: where SITE_ROOT will lie once installed, when it is laid out
# staged (a package's files); each link is then relative from there, as Debian
# wants links within one top-level folder.
root=${1:?usage: populate_site_root.sh SITE_ROOT [FINAL_SITE_ROOT]}
final=${2:-}

if ! mkdir -p "$root" 2>/dev/null || [ ! -w "$root" ]; then
  echo "warning: site root $root is not writable; external programs not linked" >&2
  exit 0
fi

for d in linux/FASTA linux/TOOLS/bin linux/ncbi linux/CORE/VESK_LIB/matrix/aa \
         linux/CORE/VESK_LIB/matrix/nt linux/CORE/VESK_LIB/filter linux/dt/blast; do
  mkdir -p "$root/$d"
done

# Every entry is made beside its place and renamed into it, so that a program
# running from the site root while it is laid out again (an install next to a
# test run) finds either the old entry or the new one, never none or half.

# link TARGET NAME: NAME below the site root points at TARGET when TARGET exists.
link() {
  if [ -e "$1" ]; then
    target=$1
    [ -n "$final" ] && target=$(realpath -sm --relative-to="$(dirname "$final/$2")" "$1")
    ln -sfn "$target" "$root/$2.new.$$" && mv -Tf "$root/$2.new.$$" "$root/$2"
  fi
}

# bedtools' mergeBed is a script that runs the bedtools beside it, so the site
# root gets a one-line wrapper instead of a bare link.
bedtools=$(command -v bedtools 2>/dev/null)
if [ -n "$bedtools" ]; then
  wrapper="$root/linux/TOOLS/bin/mergeBed"
  printf '#!/bin/sh\nexec "%s" merge "$@"\n' "$bedtools" > "$wrapper.new.$$"
  chmod 755 "$wrapper.new.$$"
  mv -f "$wrapper.new.$$" "$wrapper"
fi

# FASTA-package search programs under the names the drivers use. Debian
# ships no tfasta36, so tfasta34_t stays absent there.
for p in fasta fastx fasty tfasta tfastx tfasty; do
  link "$(command -v ${p}36 2>/dev/null)" "linux/FASTA/${p}34_t"
done

# The classic blastall interface over BLAST+.
link "$(command -v blastall 2>/dev/null)" linux/TOOLS/bin/blastall

# Amino-acid substitution matrices.
for m in BLOSUM45 BLOSUM50 BLOSUM62 BLOSUM80 BLOSUM90 PAM30 PAM70 PAM250; do
  link "/usr/share/ncbi/data/$m" "linux/CORE/VESK_LIB/matrix/aa/$m"
done

# The nucleotide matrix NUC.4.4 (ambiguity codes, match 5, mismatch -4), which
# no Debian package ships under that name; written out here, in the layout
# of the BLAST matrix files.
nuc="$root/linux/CORE/VESK_LIB/matrix/nt/NUC.4.4"
cat > "$nuc.new.$$" <<'EOF'
#
# This matrix was created by Todd Lowe   12/10/92
#
# Uses ambiguous nucleotide codes, probabilities rounded to
#  nearest integer
#
# Lowest score = -4, Highest score = 5
#
    A   T   G   C   S   W   R   Y   K   M   B   V   H   D   N
A   5  -4  -4  -4  -4   1   1  -4  -4   1  -4  -1  -1  -1  -2
T  -4   5  -4  -4  -4   1  -4   1   1  -4  -1  -4  -1  -1  -2
G  -4  -4   5  -4   1  -4   1  -4   1  -4  -1  -1  -4  -1  -2
C  -4  -4  -4   5   1  -4  -4   1  -4   1  -1  -1  -1  -4  -2
S  -4  -4   1   1  -1  -4  -2  -2  -2  -2  -1  -1  -3  -3  -1
W   1   1  -4  -4  -4  -1  -2  -2  -2  -2  -3  -3  -1  -1  -1
R   1  -4   1  -4  -2  -2  -1  -4  -2  -2  -3  -1  -3  -1  -1
Y  -4   1  -4   1  -2  -2  -4  -1  -2  -2  -1  -3  -1  -3  -1
K  -4   1   1  -4  -2  -2  -2  -2  -1  -4  -1  -3  -3  -1  -1
M   1  -4  -4   1  -2  -2  -2  -2  -4  -1  -3  -1  -1  -3  -1
B  -4  -1  -1  -1  -1  -3  -3  -1  -1  -3  -1  -2  -2  -2  -1
V  -1  -4  -1  -1  -1  -3  -1  -3  -3  -1  -2  -1  -2  -2  -1
H  -1  -1  -4  -1  -3  -1  -3  -1  -3  -1  -2  -2  -1  -2  -1
D  -1  -1  -1  -4  -3  -1  -1  -3  -1  -3  -2  -2  -2  -1  -1
N  -2  -2  -2  -2  -1  -1  -1  -1  -1  -1  -1  -1  -1  -1  -1
EOF
mv -f "$nuc.new.$$" "$nuc"
exit 0
