#!/usr/bin/env bash
# Installs what building and testing the helper needs on Debian 12, as root. Quick to repeat: only
# missing packages are installed, and apt's lists are refreshed only when something is missing.
set -euo pipefail

packages=(
    build-essential g++ cmake ninja-build pkg-config python3
    libgtest-dev libgmock-dev libbenchmark-dev
    libboost-dev libboost-regex-dev libplist-dev libsystemd-dev
    libxcb1-dev libxcb-res0-dev libx11-dev libxau-dev
    xvfb evilwm chromium firefox-esr
    sway foot xwayland x11-utils weston
    clang libclang-rt-14-dev nlohmann-json3-dev
    kwin-wayland plasma-wayland-protocols libwayland-dev
    lintian desktop-file-utils
)

# A dpkg run that was cut short (a machine image taken while it ran, a killed install) leaves its
# journal behind, and every later apt-get refuses to work until it is replayed.
if [[ -n "$(ls -A /var/lib/dpkg/updates 2>/dev/null)" || -n "$(dpkg --audit 2>/dev/null)" ]]; then
    echo "Finishing an interrupted dpkg run"
    DEBIAN_FRONTEND=noninteractive dpkg --configure -a
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
