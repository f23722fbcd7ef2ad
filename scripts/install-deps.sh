#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: a re-run on a machine that has everything takes about a second and needs no root.
set -euo pipefail
# Usage: install-deps.sh [extra packages...]

packages=(
    # toolchain and build
    build-essential cmake ninja-build pkg-config
    # libraries
    libsodium-dev libargon2-dev libssl-dev libboost-dev nlohmann-json3-dev libicu-dev libzxcvbn-dev
    # the upstream root authorities the proxy embeds at build time
    ca-certificates
    # test and benchmark frameworks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    # independent oracles and real peers used by the tests
    python3 python3-msgpack python3-nacl python3-argon2 argon2 openssh-client openssh-server curl
    openssl iproute2
    # the commands the page shows for trusting the proxy's CA are run with NSS's certutil
    libnss3-tools
    qrencode zbar-tools oathtool
    # the shredder's system calls are watched by strace; coreutils' shred is its benchmark yardstick
    strace coreutils
    # another allocator preloaded into the programs, beside which their wiping heap stands aside
    libjemalloc2
    # the token tools' oracles: signed tokens, password hashes, hex dumps
    python3-jwt python3-cryptography python3-bcrypt apache2-utils xxd
    # the updater's peers: release packages signed (and checked) by minisign
    minisign
    # the desktop notifier: GIO, and a private session bus with a notification server written in Python
    libglib2.0-dev dbus-daemon python3-gi gir1.2-glib-2.0
    # importer fixtures written at test time, and zlib as the yardstick of our DEFLATE reader
    keepassxc python3-pykeepass zip zlib1g-dev
    # the desktop window: GTK 3, WebKitGTK, the X idle-time extension, the status-bar item's menu
    libgtk-3-dev libwebkit2gtk-4.1-dev libxss-dev libdbusmenu-glib-dev
    # the window's tests: a virtual X server with a window manager, input and clipboard tools, a private
    # D-Bus with mocked system services, screenshots, and memcheck for the window program
    xvfb xauth xdotool xclip openbox dbus dbus-x11 python3-dbusmock python3-gi imagemagick x11-utils valgrind
    # the page's browser tests: Debian's Chromium, a PDF reader for printed pages, the fonts the page names
    chromium poppler-utils fonts-jetbrains-mono fonts-firacode fonts-inter
    # the installed application: its icon rendered from SVG, the desktop entry's and AppStream data's
    # validators, the launcher that starts an entry, the icon theme, dpkg-shlibdeps for the package's
    # dependencies, and images read from Python in the tests
    librsvg2-bin desktop-file-utils appstream libgtk-3-bin hicolor-icon-theme dpkg-dev gir1.2-gdkpixbuf-2.0
)
# The page's tool set (Vite, Vitest) needs Node 18 or newer. A node already on the machine is kept;
# Debian's nodejs and npm come only when there is none.
if ! command -v node >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi
packages+=("$@")

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    # Only installing needs root; with everything in place any user may run this.
    if [ "$(id -u)" -ne 0 ]; then
        echo "install-deps.sh must run as root to install: ${missing[*]}" >&2
        exit 1
    fi
    apt-get -o DPkg::Lock::Timeout=300 update
    apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 18 ]; then
    echo "install-deps.sh: the page needs Node 18 or newer; found $(node --version 2>/dev/null || echo none)" >&2
    exit 1
fi
if ! command -v npm >/dev/null 2>&1; then
    echo "install-deps.sh: node is installed without npm; install npm" >&2
    exit 1
fi
