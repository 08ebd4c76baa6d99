#!/bin/sh
# Lays out the site root below $1 and links the external programs and data
# that the library and the tool run from there. Programs not found on this
# machine are left absent (the caller then reports them as missing). Never
# fails the build: a site root that cannot be written gives a warning.
root=${1:?usage: populate_site_root.sh SITE_ROOT}

if ! mkdir -p "$root" 2>/dev/null || [ ! -w "$root" ]; then
  echo "warning: site root $root is not writable; external programs not linked" >&2
  exit 0
fi

for d in linux/FASTA linux/TOOLS/bin linux/ncbi linux/CORE/VESK_LIB/matrix/aa \
         linux/CORE/VESK_LIB/matrix/nt linux/CORE/VESK_LIB/filter linux/dt/blast; do
  mkdir -p "$root/$d"
done

# link TARGET NAME: NAME below the site root points at TARGET when TARGET exists.
link() {
  if [ -e "$1" ]; then ln -sfn "$1" "$root/$2"; fi
}

# bedtools' mergeBed is a script that runs the bedtools beside it, so the site
# root gets a one-line wrapper instead of a bare link.
bedtools=$(command -v bedtools 2>/dev/null)
if [ -n "$bedtools" ]; then
  printf '#!/bin/sh\nexec "%s" merge "$@"\n' "$bedtools" > "$root/linux/TOOLS/bin/mergeBed"
  chmod 755 "$root/linux/TOOLS/bin/mergeBed"
fi

# FASTA-package search programs under the names the drivers use.
for p in fasta fastx fasty tfastx tfasty; do
  link "$(command -v ${p}36 2>/dev/null)" "linux/FASTA/${p}34_t"
done

# The classic blastall interface over BLAST+.
link "$(command -v blastall 2>/dev/null)" linux/TOOLS/bin/blastall

# Amino-acid substitution matrices.
for m in BLOSUM45 BLOSUM50 BLOSUM62 BLOSUM80 BLOSUM90 PAM30 PAM70 PAM250; do
  link "/usr/share/ncbi/data/$m" "linux/CORE/VESK_LIB/matrix/aa/$m"
done
exit 0
