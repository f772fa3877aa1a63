#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed. As root it installs
# what is missing with apt-get; otherwise it prints the one apt-get line to run, and fails.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libncurses-dev libcli11-dev nlohmann-json3-dev
  libarchive-dev zlib1g-dev nettle-dev tmux procps python3 python3-jsonschema
  dpkg-dev file gzip lintian mandoc groff-base man-db bash-completion unar "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
