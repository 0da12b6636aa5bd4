#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: it
# does nothing but check when all of them are there already.
set -euo pipefail

packages=(
  # build
  cmake make pkg-config clang-format
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libssl-dev openssl libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev
  # Unicode text (grapheme counts, white space) and time-zone calendars
  libicu-dev
  # the desktop's secret store (libsecret), and a private keyring for tests
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-bin
  # local-network discovery (Avahi), and a private daemon for tests
  libavahi-client-dev avahi-daemon avahi-utils iproute2
  # PNG compression and checksums (zlib)
  zlib1g-dev
  # the web views of the windows (GTK 3, WebKitGTK 4.1), and a headless X
  # display for their tests; on it a compositor (what shows through a
  # see-through window), a desktop settings daemon (the desktop's theme) and
  # a small window manager (where the main window comes back under one)
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth xcompmgr xsettingsd openbox
  # the SVG loader of the image library: the application's icon is an SVG
  librsvg2-common
  # clip playback windows: GStreamer's playbin into a GTK widget, with the
  # decoders an H.264 MP4 clip needs; Xlib for the screen checks of the
  # application's tests
  libgstreamer1.0-dev gstreamer1.0-plugins-good gstreamer1.0-gtk3 gstreamer1.0-libav libx11-dev
  # the status item (a StatusNotifierItem through libayatana-appindicator3)
  libayatana-appindicator3-dev
  # test tools; zbarimg and qrencode check the QR-code images, libqrencode is
  # the QR benchmark's reference
  socat python3 util-linux procps zbar-tools qrencode libqrencode-dev
  # test tools (curl is the outside client of the agent gateway's server tests)
  curl
  # the compiler: clang 16 (scripts/toolchain.sh; GCC 12 miscompiles
  # coroutines, and clang 14 cannot put address checks on coroutine code) with
  # its sanitizer and libFuzzer runtimes
  clang-16 libclang-rt-16-dev
  # the linker: lld links the sanitized test executables faster than ld.bfd
  lld
  # benchmarks of the agent gateway's server: the load generator and a reference server
  wrk libcpp-httplib-dev
  # Node.js runs the agent gateway's outside clients (the MCP SDK, an OpenAPI
  # validator; tests/e2e); npm is added below only when it is missing, since a
  # nodejs package from elsewhere may bring its own
  nodejs
  # the desktop's default handlers: opening the cloud sign-in page in the
  # browser, registering the "orvello-auth:" address handler, checking its entry
  xdg-utils desktop-file-utils
  # time-zone rules and locale sources: the tests of local time stamps and of
  # numbers under a decimal-comma locale (built there with localedef)
  tzdata locales
  # the camera helper's media tools (its runtime folder's "ffmpeg" and
  # "ffprobe"); the camera tests' RTSP source is a small program on GStreamer's
  # RTSP server serving an H.264 test pattern (x264enc, h264parse)
  ffmpeg libgstrtspserver-1.0-dev gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad
  # Android's adb client: the Fire TV tests check their fake device with it
  adb
)

missing=()
command -v npm >/dev/null || missing+=(npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Packages this step brings in must not start their services: the tests run
  # their own avahi-daemon and D-Bus in private namespaces, and a system
  # avahi-daemon started here would announce this machine on its real
  # networks. A daemon that already ran before is left as it was.
  policy=/usr/sbin/policy-rc.d
  blocked=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 0755 "$policy"
    blocked=1
  fi
  trap 'if [ "$blocked" = 1 ]; then rm -f "$policy"; fi' EXIT
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
