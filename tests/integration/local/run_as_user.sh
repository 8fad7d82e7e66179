#!/bin/sh
# Runs a test program as an ordinary user, made on first use, so the local
# runtime is also tested the way a shop's computer runs it. Without root
# there is nothing to switch from: the program runs as it is.
set -eu
user=zentavo-test
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
if ! id "$user" >/dev/null 2>&1; then
  # Two entries may get here at once: the loser finds the user made.
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" ||
    id "$user" >/dev/null
fi
home=$(mktemp -d)
chown "$user" "$home"
trap 'rm -rf "$home"' EXIT
setpriv --reuid="$user" --regid="$user" --clear-groups \
  env HOME="$home" TMPDIR=/tmp "$@"
