#!/usr/bin/env bash
# Signed PDFs and .p7s files checked by validators from Debian (scripts/deps installs them).
# Exit 77 (skipped) on a machine without them.
set -euo pipefail
cd "$(dirname "$0")"
for program in pdfsig pdftotext certutil qpdf mutool openssl ps2pdf rsvg-convert img2pdf pdftoppm pnmtojpeg pnmtopng; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed (scripts/deps installs it)"
    exit 77
  fi
done
if ! /usr/bin/python3 -c 'import reportlab' 2>/dev/null; then
  echo "skipped: python3-reportlab is not installed (scripts/deps installs it)"
  exit 77
fi
exec node --test documents-validators.mjs viewers-property.mjs
