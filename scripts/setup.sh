#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then
# configures and builds into build/. Quick when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake ninja-build pkg-config
  libfmt-dev libboost1.74-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
  libre2-dev zlib1g-dev libmongoc-dev libbson-dev libpq-dev libmariadb-dev
  unixodbc-dev tdsodbc libqrencode-dev libpng-dev libgumbo-dev figlet
  libgtest-dev libgmock-dev libbenchmark-dev
  # black-box tests and the servers they run against
  python3-pytest python3-requests python3-websocket python3-pymongo
  python3-psycopg2 python3-pymysql python3-mockupdb python3-mongomock
  postgresql mariadb-server odbc-postgresql unixodbc openssl curl
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_type=${TALORA_BUILD_TYPE:-RelWithDebInfo}
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
cmake --build build -- -j"$(nproc)"
