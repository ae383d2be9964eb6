#!/usr/bin/env bash
# The README's CSV recipes, run as they stand there (taken from between its
# csv-recipe and csv-back markers), on exports as spreadsheets and
# databases write them: "\r\n" line breaks, a UTF-8 byte-order mark,
# accented names, no line break at the end. The join must pair on the
# shared column (a "\r" or a mark left in a name made a silent cross
# product) and the result, taken back out as CSV, must be the rows the
# tables give.
#
#   tests/scripts/csv_recipe_test.sh SOURCE_DIR RELJOINER
set -euo pipefail
source_dir=$1
reljoiner=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

block() {  # block MARKER: the shell lines of the README between its markers
  sed -n "/^<!-- $1 -->/,/^<!-- end $1 -->/p" "$source_dir/README.md" | sed '1,2d; $d' | sed '$d'
}
block csv-recipe >recipe.sh
block csv-back >back.sh
[[ -s recipe.sh && -s back.sh ]] || { echo "FAIL: no recipe in the README" >&2; exit 1; }

# Orders: CRLF, a byte-order mark, an accented name, no final line break.
printf '\357\273\277order_id,customer_id,\303\266sszeg\r\n1,c1,100\r\n2,c2,250\r\n3,c1,75' >r.csv
# Customers: plain "\n", no final line break either.
printf 'customer_id,n\303\251v\nc1,Szab\303\263 Lajos\nc2,Kiss \303\201gnes' >s.csv

sh recipe.sh
run=0
"$reljoiner" in.txt out.txt </dev/null >/dev/null 2>stderr.txt || run=$?
if [[ $run -ne 0 ]]; then
  echo "FAIL: reljoiner ended with status $run on the recipe's input:" >&2
  cat stderr.txt >&2
  exit 1
fi
sh back.sh

expected=$(printf '%s\n' 'order_id,customer_id,\303\266sszeg,n\303\251v' '1,c1,100,Szab\303\263 Lajos' \
  '2,c2,250,Kiss \303\201gnes' '3,c1,75,Szab\303\263 Lajos')
expected=$(printf "$expected")
status=0
if [[ "$(cat result.csv)" != "$expected" ]]; then
  echo "FAIL: the result, back as CSV, is not the tables' join:" >&2
  cat -A result.csv >&2
  status=1
fi
if [[ -s stderr.txt ]]; then
  echo "FAIL: the recipe's input drew a note:" >&2
  cat stderr.txt >&2
  status=1
fi
[[ $status -eq 0 ]] && echo "the README's CSV recipes join Windows and Unix exports exactly"
exit "$status"
