#!/bin/bash
# Installs the Debian packages that are missing for one purpose, and only those:
#   build  building and running the server (scripts/run.sh)
#   try    the tools of docs/trying-it.md: curl, the account service stand-in, an SMTP sink
#   test   everything the tests, benchmarks and fuzzing harnesses need (scripts/test.sh); includes build
# Idempotent, and silent when everything is already present. apt's own progress is shown.
set -euo pipefail

BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev ca-certificates
  libsqlitecpp-dev libsqlite3-dev
  libargon2-dev libgmime-3.0-dev libgumbo-dev libcld2-dev libuchardet-dev libicu-dev libidn2-dev
  libpoppler-cpp-dev libzip-dev libpugixml-dev libexpat1-dev libxlsxwriter-dev
  libhowardhinnant-date-dev tzdata libfmt-dev libpcre2-dev
)
TRY_PACKAGES=(curl python3 python3-cryptography python3-aiosmtpd)
TEST_PACKAGES=(
  "${BUILD_PACKAGES[@]}" "${TRY_PACKAGES[@]}"
  sqlite3 argon2
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  dovecot-core dovecot-imapd python3-flufl.bounce python3-dotenv python3-openpyxl qpdf wrk
  python3-html5lib python3-bs4
  libreoffice-calc-nogui
)

case "${1:-}" in
  build) PACKAGES=("${BUILD_PACKAGES[@]}"); WHY="to build and run the server" ;;
  try) PACKAGES=("${TRY_PACKAGES[@]}"); WHY="for trying the server by hand (docs/trying-it.md)" ;;
  test) PACKAGES=("${TEST_PACKAGES[@]}"); WHY="for the tests, benchmarks and fuzzing harnesses" ;;
  *) echo "usage: $0 build|try|test" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing ${#missing[@]} Debian packages $WHY (a first install takes several minutes): ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
