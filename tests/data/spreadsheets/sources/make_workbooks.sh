#!/bin/bash
# Rebuilds the LibreOffice workbooks and UTF-16 text files of tests/data/spreadsheets from the
# flat documents here: formula-emails, cell-kinds and dates-1904 (.xls and .xlsx), many-strings.xls
# (3000 distinct texts: a shared-string table over many continuation records) and the two
# "Unicode text" files.
set -euo pipefail
cd "$(dirname "$0")"
out=..
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in formula-emails cell-kinds dates-1904; do
  soffice --headless --convert-to xls --outdir "$out" "$name.fods" >/dev/null
  soffice --headless --convert-to xlsx --outdir "$out" "$name.fods" >/dev/null
done
{
  echo "Nome,Email"
  for i in $(seq 1 3000); do echo "Contatto numero $i con un nome lungo,contatto$i@esempio-$i.it"; done
} > "$work/many-strings.csv"
soffice --headless --infilter=CSV:44,34,76 --convert-to xls --outdir "$out" "$work/many-strings.csv" >/dev/null
printf 'Nome\tEmail\tAzienda\nMario\tmario.rossi@acme.it\tAcme Società\nGiulia\tgiulia@beta.com\tBeta ☃\n' |
  { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE; } > "$out/unicode-text-utf16le.csv"
printf 'Nome,Email\nLuca,luca@gamma.eu\n' | { printf '\xfe\xff'; iconv -f UTF-8 -t UTF-16BE; } > "$out/unicode-text-utf16be.csv"
