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
# A clone below a folder closed to other users (a home folder, say) cannot be
# run as anyone else: say so and let CTest count the entry as skipped.
if ! setpriv --reuid="$user" --regid="$user" --clear-groups test -x "$1"; then
  echo "skipped: $user cannot reach $1; a folder above it is closed to other users"
  exit 77
fi
home=$(mktemp -d)
chown "$user" "$home"
trap 'rm -rf "$home"' EXIT
setpriv --reuid="$user" --regid="$user" --clear-groups \
  env HOME="$home" TMPDIR=/tmp "$@"
