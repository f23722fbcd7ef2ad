#!/usr/bin/env bash
# Installs the built desktop program for the current user in the layout the updater switches:
#   ~/.local/lib/zorv/versions/<version>/zorv, ~/.local/lib/zorv/current -> versions/<version>,
#   ~/.local/bin/zorv -> ~/.local/lib/zorv/current/zorv, and a desktop entry.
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

applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$applications"
cat > "$applications/wemblo.zorv.desktop.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Zorv
Comment=Encrypted secrets vault
Exec=$bin_dir/zorv
Terminal=false
Categories=Utility;Security;
ENTRY
echo "Installed Zorv $version into $root (run $bin_dir/zorv)"
