#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need, where missing.
set -euo pipefail
packages=(cmake g++ make pkg-config libsqlite3-dev sqlite3 libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libutfcpp-dev locales-all clang-14 libclang-rt-14-dev
  libical-dev libtomlplusplus-dev python3-icalendar python3-dateutil tzdata strace libpq-dev postgresql
  postgresql-contrib evolution-data-server-tests golang-github-arran4-golang-ical-dev valgrind
  postgresql-15-auto-failover pg-auto-failover-cli pgbouncer
  libcurl4-openssl-dev libxml2-dev radicale xandikos python3-caldav time)
# Installed where the distribution has it: the calendar tests read exports back with it too.
optional=(khal)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
wanted=()
for p in "${optional[@]}"; do
  installed "$p" || wanted+=("$p")
done
[ ${#missing[@]} -eq 0 ] && [ ${#wanted[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
for p in "${wanted[@]}"; do
  if apt-cache show "$p" >/dev/null 2>&1; then
    echo "installing: $p"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$p" >/dev/null
  else
    echo "not installed (the distribution has no $p): the tests that use it say so and skip it"
  fi
done
