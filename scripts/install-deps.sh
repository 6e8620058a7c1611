#!/bin/bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Idempotent and silent when everything is already present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev ca-certificates
  libsqlitecpp-dev libsqlite3-dev sqlite3
  libargon2-dev argon2 libgmime-3.0-dev libgumbo-dev libcld2-dev libuchardet-dev libicu-dev libidn2-dev
  libpoppler-cpp-dev libzip-dev libpugixml-dev libexpat1-dev libxlsxwriter-dev
  libhowardhinnant-date-dev tzdata libfmt-dev libpcre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  dovecot-core dovecot-imapd python3-aiosmtpd python3-flufl.bounce python3-cryptography python3-dotenv python3-openpyxl qpdf curl wrk
  python3-html5lib python3-bs4
  libreoffice-calc-nogui
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
