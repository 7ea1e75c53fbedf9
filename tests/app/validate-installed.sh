#!/usr/bin/env bash
# Installs the build into a scratch folder and checks that the desktop entry,
# the metainfo, the icon, the program and the compiled schema land where
# GNOME looks, and that the first two validate.
set -euo pipefail
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
meson install -C "$build" --destdir "$dest" --no-rebuild --quiet >/dev/null
prefix=$(meson introspect "$build" --buildoptions | python3 -c \
  'import json,sys; print(next(o["value"] for o in json.load(sys.stdin) if o["name"]=="prefix"))')
root=$dest$prefix
for f in bin/oxli-desktop share/applications/app.oxli.Desktop.desktop \
         share/metainfo/app.oxli.Desktop.metainfo.xml \
         share/icons/hicolor/scalable/apps/app.oxli.Desktop.svg \
         share/glib-2.0/schemas/app.oxli.Desktop.gschema.xml; do
  [ -e "$root/$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
desktop-file-validate "$root/share/applications/app.oxli.Desktop.desktop"
appstreamcli validate --no-net --pedantic "$root/share/metainfo/app.oxli.Desktop.metainfo.xml"
