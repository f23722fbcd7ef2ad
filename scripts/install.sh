#!/usr/bin/env bash
# Installs the built desktop program for the current user in the layout the updater switches:
#   ~/.local/lib/zorv/versions/<version>/zorv, ~/.local/lib/zorv/current -> versions/<version>,
#   ~/.local/bin/zorv -> ~/.local/lib/zorv/current/zorv, the desktop entry and the icon.
# An update installs a new version directory beside this one and moves "current"; the previous version
# stays until the next update.
# Usage: install.sh [path to the built zorv] (default: build/apps/desktop/zorv, or $ZORV_BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-${ZORV_BUILD_DIR:-build}/apps/desktop/zorv}
if [ ! -x "$program" ]; then
    echo "install.sh: no built program at $program (run scripts/build.sh first)" >&2
    exit 1
fi
version=$(sed -n 's/^project(zorv VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt | head -n1)
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "install.sh: cannot read the version from CMakeLists.txt" >&2
    exit 1
fi
root=${ZORV_INSTALL_ROOT:-$HOME/.local/lib/zorv}
bin_dir=${ZORV_BIN_DIR:-$HOME/.local/bin}
mkdir -p "$root/versions" "$bin_dir"

# The version directory is written aside and renamed into place, then "current" is replaced by rename,
# so a program starting meanwhile finds either the old version or the new one, whole.
partial=$(mktemp -d "$root/versions/$version.partial-XXXXXX")
trap 'rm -rf "$partial"' EXIT
install -m 0755 "$program" "$partial/zorv"
sync "$partial/zorv"
chmod 0755 "$partial"
if [ -e "$root/versions/$version" ]; then
    stale=$(mktemp -u "$root/versions/$version.stale-XXXXXX")
    mv -T "$root/versions/$version" "$stale"
fi
mv -T "$partial" "$root/versions/$version"
trap - EXIT
[ -n "${stale:-}" ] && rm -rf "$stale"
ln -sfn "versions/$version" "$root/current.new"
mv -T "$root/current.new" "$root/current"
ln -sfn "$root/current/zorv" "$bin_dir/zorv"

# The desktop entry the package installs (apps/desktop/data), starting this install's link, and the icon
# it names, from the build that made the program (without it the window shows its compiled-in icon).
data=${XDG_DATA_HOME:-$HOME/.local/share}
bundle_id=$(sed -n 's/^set(ZORV_BUNDLE_ID \([a-z.]*\))$/\1/p' apps/desktop/CMakeLists.txt)
mkdir -p "$data/applications"
sed -e "s|@zorv_exec@|$bin_dir/zorv|g" -e "s|@ZORV_BUNDLE_ID@|$bundle_id|g" \
    apps/desktop/data/desktop-entry.desktop.in > "$data/applications/$bundle_id.desktop.new"
mv -T "$data/applications/$bundle_id.desktop.new" "$data/applications/$bundle_id.desktop"
icons=$(dirname "$program")/data/icons/hicolor
if [ -d "$icons" ]; then
    mkdir -p "$data/icons"
    cp -R "$icons" "$data/icons/"
    mkdir -p "$data/icons/hicolor/scalable/apps"
    cp apps/desktop/data/icons/app-icon.svg "$data/icons/hicolor/scalable/apps/$bundle_id.svg"
fi
echo "Installed Zorv $version into $root (run $bin_dir/zorv)"
