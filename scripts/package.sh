#!/usr/bin/env bash
# Builds Kelvara's update package from an optimised build folder: a .tar.gz of
# the installed folder (the program, the connector, a desktop entry and an
# icon, and the install marker), its minisign signature, and the feed record
# that offers it.
#
#   scripts/package.sh BUILD SECRET_KEY URL_BASE [OUT]
#
# SECRET_KEY is a minisign secret key file; URL_BASE is the HTTPS address the
# package will be served from. Unpacking the .tar.gz into a folder gives the
# installed layout that the update installer replaces.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
secret=${2:?minisign secret key}
url_base=${3:?https address the package is served from}
out=${4:-dist}

version=$(sed -n 's/^project(kelvara VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="kelvara-$version-linux-$(uname -m)"
stage="$out/$name"
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/share/kelvara" "$stage/share/applications" \
  "$stage/share/icons/hicolor/scalable/apps"

install -m 0755 "$build/src/kelvara" "$stage/bin/kelvara"
cp -r remote-script/Kelvara "$stage/share/kelvara/Kelvara"
find "$stage/share/kelvara" -name __pycache__ -prune -exec rm -rf {} +
install -m 0644 page/public/kelvara-mark.svg "$stage/share/icons/hicolor/scalable/apps/kelvara.svg"
cat >"$stage/share/applications/kelvara.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Kelvara
Comment=A copilot for producers working in Ableton Live
Exec=kelvara
Icon=kelvara
Categories=AudioVideo;Audio;
DESKTOP
printf '{"version":"%s"}' "$version" >"$stage/kelvara-install.json"

package="$out/$name.tar.gz"
tar --owner=0 --group=0 --numeric-owner -czf "$package" -C "$stage" .
minisign -S -s "$secret" -m "$package" -x "$package.minisig" -t "kelvara $version $(uname -m)"
python3 - "$version" "$url_base/$name.tar.gz" "$package.minisig" "$out/feed.json" <<'PY'
import json, sys
version, url, signature, feed = sys.argv[1:5]
with open(signature) as f:
    record = {"version": version, "notes": None, "url": url, "signature": f.read()}
with open(feed, "w") as f:
    json.dump(record, f)
PY
echo "package: $package"
echo "feed record: $out/feed.json"
