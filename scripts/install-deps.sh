#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Kelvara.
# Idempotent: packages already present are skipped, npm ci runs only when the
# lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git clang clang-format ccache
  libasio-dev nlohmann-json3-dev liblo-dev libsodium-dev libarchive-dev
  uuid-dev libsecret-1-dev libcurl4-openssl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libgtest-dev libgmock-dev
  libebur128-dev ffmpeg sox aubio-tools
  xvfb xauth dbus-x11 gnome-keyring libxtst6
  python3 minisign openssl
  pyflakes3 shellcheck
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from another source that bundles npm; only add Debian's
# when no node is on the PATH at all.
command -v node >/dev/null || missing+=(nodejs npm)

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page's build tools need Node.js 20.19 or later.
node_ok=$(node -e 'const [a,b]=process.versions.node.split(".").map(Number); console.log(a>20||(a===20&&b>=19)?1:0)')
if [ "$node_ok" != 1 ]; then
  echo "install-deps: Node.js $(node --version) is too old; the page needs 20.19 or later" >&2
  exit 1
fi

if [ -f page/package-lock.json ]; then
  stamp=page/node_modules/.kelvara-lock
  if [ ! -f "$stamp" ] || ! cmp -s page/package-lock.json "$stamp"; then
    (cd page && npm ci --no-audit --no-fund)
    cp page/package-lock.json "$stamp"
  fi
fi
