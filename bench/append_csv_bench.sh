#!/usr/bin/env bash
# dbftool append of a 100,000-line CSV (eleven text columns of ten characters, the address
# book's layout) into an empty dBase IV table, in its default shared mode and with
# --exclusive, beside sqlite3's .import of the same file into a new table; then --exclusive
# into a table with one tag (on LASTNAME, whose values come in no order) beside .import into a
# table with one index on it. Prints the best of three runs of each and the ratios; the aim is
# a ratio of at most 1 for each. The tagged table must pass dbftool check after every run.
#
# Usage: bench/append_csv_bench.sh [path/to/dbftool]   (default: build-bench's, then build's)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
tool="${1:-}"
if [ -z "$tool" ]; then
  for candidate in "$root/build-bench/src/tools/dbftool" "$root/build/src/tools/dbftool"; do
    [ -x "$candidate" ] && tool="$candidate" && break
  done
fi
[ -x "$tool" ] || { echo "dbftool not found; build it or name it" >&2; exit 2; }
command -v sqlite3 >/dev/null || { echo "sqlite3 not installed (scripts/setup)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rows=100000
columns=(FIRSTNAME LASTNAME STREET ZIP TOWN COUNTRY TELEPHONE FAX MOBILE EMAIL WWW)

(IFS=,; echo "${columns[*]}") >"$work/input.csv"
awk -v rows="$rows" 'BEGIN {
  for (i = 1; i <= rows; i++) {
    line = ""
    for (c = 1; c <= 11; c++) {
      v = c == 2 ? (i * 7919) % 1000003 : i
      line = line (c > 1 ? "," : "") sprintf("v%02d%07d", c, v)
    }
    print line
  }
}' >>"$work/input.csv"

fields=()
for name in "${columns[@]}"; do fields+=("$name:C:10"); done

# Seconds taken by a command, to the millisecond.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

best() { printf '%s\n' "$@" | sort -n | head -1; }

# A fresh empty table, with a tag on LASTNAME when the first argument is "tag", appended to
# with the other options; checks every record arrived, and the table and its tag verify.
dbftool_append() {
  local tag="$1"
  shift
  rm -f "$work/t.dbf" "$work/t.mdx"
  "$tool" create "$work/t.dbf" --level 4 "${fields[@]}" >/dev/null
  [ "$tag" = tag ] && "$tool" index create "$work/t.dbf" --tag LASTNAME --expr LASTNAME >/dev/null
  seconds "$tool" append "$@" --from "$work/input.csv" "$work/t.dbf"
  local count
  count=$("$tool" info "$work/t.dbf" | awk '/^Records:/ {print $2}')
  [ "$count" = "$rows" ] || { echo "dbftool appended $count records, not $rows" >&2; exit 1; }
  if [ "$tag" = tag ]; then
    "$tool" check "$work/t.dbf" >/dev/null || { echo "the tagged table does not verify" >&2; exit 1; }
  fi
}

# sqlite3 .import into a new table, with an index on LASTNAME when the first argument is
# "index".
sqlite_import() {
  rm -f "$work/t.db"
  if [ "$1" = index ]; then
    local create="CREATE TABLE t ($(IFS=,; echo "${columns[*]}"));"
    sqlite3 "$work/t.db" "$create CREATE INDEX ix ON t(LASTNAME);"
    seconds sqlite3 "$work/t.db" ".import --csv --skip 1 $work/input.csv t"
  else
    seconds sqlite3 "$work/t.db" ".import --csv $work/input.csv t"
  fi
  [ "$(sqlite3 "$work/t.db" 'select count(*) from t')" = "$rows" ] || exit 1
}

shared_runs=()
exclusive_runs=()
sqlite_runs=()
tagged_runs=()
indexed_runs=()
for run in 1 2 3; do
  shared_runs+=("$(dbftool_append plain)")
  exclusive_runs+=("$(dbftool_append plain --exclusive)")
  sqlite_runs+=("$(sqlite_import plain)")
  tagged_runs+=("$(dbftool_append tag --exclusive)")
  indexed_runs+=("$(sqlite_import index)")
done

shared_best=$(best "${shared_runs[@]}")
exclusive_best=$(best "${exclusive_runs[@]}")
sqlite_best=$(best "${sqlite_runs[@]}")
tagged_best=$(best "${tagged_runs[@]}")
indexed_best=$(best "${indexed_runs[@]}")
ratio() { echo "scale=2; $1 / $2" | bc; }
echo "records:                    $rows (11 x C(10))"
echo "dbftool append (shared):    ${shared_best} s   ratio to sqlite3 $(ratio "$shared_best" "$sqlite_best")"
echo "dbftool append --exclusive: ${exclusive_best} s   ratio to sqlite3 $(ratio "$exclusive_best" "$sqlite_best")"
echo "sqlite3 .import:            ${sqlite_best} s"
echo "with one tag / one index:"
echo "dbftool append --exclusive: ${tagged_best} s   ratio to sqlite3 $(ratio "$tagged_best" "$indexed_best")"
echo "sqlite3 .import:            ${indexed_best} s"
