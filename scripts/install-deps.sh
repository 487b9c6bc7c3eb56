#!/usr/bin/env bash
# Installs everything the build, the application and the tests need: Debian packages and a
# locally built FerretDB (the embedded default database server). Safe to run again.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libgl1-mesa-dev
  libmongoc-dev libbson-dev libsqlite3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libxlsxwriter-dev nlohmann-json3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev googletest libphonenumber-dev
  chromium chromium-driver xvfb xauth fonts-dejavu-core fonts-liberation fonts-noto-color-emoji
  python3 unzip ccache openssl
  desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[install] apt packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/scripts/build-ferretdb.sh"
