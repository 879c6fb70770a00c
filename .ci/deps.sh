#!/usr/bin/env bash
# Installs what building and testing need (Debian packages), and the packages
# named as arguments.
set -euo pipefail
pkgs=("$@" build-essential cmake ninja-build pkg-config
      libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev
      nlohmann-json3-dev libbrotli-dev brotli libicu-dev libpng-dev
      libgtest-dev libgmock-dev
      xvfb xauth dbus dbus-x11 python3 python3-dbus python3-gi gir1.2-glib-2.0
      xdg-utils desktop-file-utils x11-utils xdotool iproute2 wtype
      sway libwayland-dev libwayland-bin wayland-protocols)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
