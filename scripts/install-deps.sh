#!/usr/bin/env bash
# Installs the Debian packages the build and the test suites need, only when one is missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libssl-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev
  nodejs npm
  lsof procps iproute2 xvfb xauth webkit2gtk-driver dbus-x11
  openjdk-17-jre-headless
  fonts-noto-color-emoji
  # The first family of the page's style: without it the web view looks through each missing
  # family of that list again for every size and weight it draws.
  fonts-inter
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# node and npm may come from outside Debian on a developer's machine; take them as they are.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""; [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
