#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Idempotent: installs
# nothing when everything is present. Runs as root (CI) or through sudo.
set -euo pipefail

packages=(
  g++ lld cmake ninja-build ccache pkg-config git clang-format
  nlohmann-json3-dev libicu-dev libpcre2-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  findutils coreutils util-linux mount iproute2 python3 inotify-tools media-types attr diffutils e2fsprogs
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth libgl1-mesa-dri fonts-dejavu-core nodejs
  libglib2.0-bin time trash-cli gvfs dbus-daemon python3-gi gir1.2-gtk-3.0 libxtst6
  # The window test reads the backtrace of a crashed window process from its core.
  gdb
  xdg-utils xclip adwaita-icon-theme shared-mime-info desktop-file-utils
  # Folder analysis: the peers its tests and benchmarks check against.
  jdupes rsync gdu
  # Archives: the readers and writers, and the peer tools the tests compare with.
  libarchive-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libmspack-dev zip unzip p7zip-full gcab libarchive-tools lzip zstd xz-utils bzip2 git
  # gzip streams are decoded with ISA-L, several times faster than zlib.
  libisal-dev
  # SSH and SFTP: the client the back end runs, and the server its tests and benchmarks start
  openssh-client openssh-server
  # Terminals: ssh for SSH terminals, a loopback sshd for their tests, ps to see that shells end.
  openssh-client openssh-server procps
  # Reconnecting a network share: the window test mounts an SFTP share with sshfs where GVfs mounts one.
  sshfs
  # previews and thumbnails: decoders, the PDF renderer, and the peers the tests and benchmarks compare with
  libpng-dev libjpeg62-turbo-dev libopenh264-dev zlib1g-dev libexpat1-dev poppler-utils imagemagick ffmpeg pandoc libvips-tools
  # Reduced copies: Ghostscript rewrites PDF files (its tests also make encrypted samples with it); file tells formats.
  ghostscript file
  # Search: the automaton regular-expression engine, the peers its tests and benchmarks compare with, and
  # strace, which counts the threads a search starts.
  libre2-dev ripgrep fd-find strace
  # Servers and cloud storage: HTTP, the password store, and the peers their tests start.
  libcurl4-openssl-dev libsecret-1-dev libsecret-tools gnome-keyring dbus-x11 vsftpd
  # FTP: the client that cross-checks listings, and what the tests make their account and certificates with.
  curl openssl passwd
  # WebDAV: Apache with mod_dav as the peer, htpasswd for its users.
  apache2 apache2-utils
  # Benchmarks: a CPU load beside a copy.
  stress-ng
  # The embedded front end: compressed at build time (libbrotlienc), decoded by the program (libbrotlidec).
  libbrotli-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: everything is installed"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
