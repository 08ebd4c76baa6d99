#!/bin/sh
# Writes the bash completion of tarnlocus: the template with @OPTIONS@ replaced
# by every option the built tool's --help names, so the completion offers
# exactly what the usage text lists. An option shown as --name=a|b is offered
# as --name=a and --name=b.
#   completion.sh TOOL TEMPLATE OUTPUT
set -eu
tool=$1 template=$2 output=$3
# --help may end with a status other than 0; only its text matters here.
help=$("$tool" --help 2>/dev/null || true)
[ -n "$help" ] || { echo "completion.sh: $tool --help printed nothing" >&2; exit 1; }
options=$(printf '%s\n' "$help" |
  grep -oE -- '(^|[][[:space:],(|/])--?[A-Za-z][A-Za-z0-9-]*(=[A-Za-z][A-Za-z0-9|-]*)?' |
  sed -E 's/^[^-]+//' |
  awk -F= 'NF == 1 { print; next }
           { n = split($2, v, "|"); for (i = 1; i <= n; i++) print $1 "=" v[i] }' |
  grep -vE -- '=[A-Z]' | sort -u | tr '\n' ' ' | sed 's/ $//')
[ -n "$options" ] || { echo "completion.sh: no option found in $tool --help" >&2; exit 1; }
sed "s/@OPTIONS@/$options/" "$template" > "$output.new"
mv -f "$output.new" "$output"
