#!/usr/bin/env bash
# Registers Orvello for this user as the handler of "orvello-auth:" addresses,
# where the browser sends the cloud account's sign-in back to the application:
# a desktop entry in $XDG_DATA_HOME/applications that runs the given program
# with the address as its argument, made the default for
# x-scheme-handler/orvello-auth in the user's mimeapps.list. Changes nothing
# when both are already so: the entry is written only when it is missing or
# runs another program, and the default is set only when it is missing or
# names another entry.
# Usage: install-url-handler.sh <program>
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "$1")"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
name=net.orvello.Orvello.desktop
entry="$applications/$name"
scheme=x-scheme-handler/orvello-auth
mkdir -p "$applications"
# The program as one quoted argument of Exec (the entry's own escapes:
# '"', '`', '$' and '\' take a backslash inside quotes, and '\' and '%' are
# doubled once more as the entry's string rules ask).
quoted="$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')"
tmp="$(mktemp --suffix=.desktop "$applications/.orvello-entry.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
template="$(cat "$here/resources/linux/net.orvello.Orvello.desktop.in")"
printf '%s"%s"%s\n' "${template%%@ORVELLO_EXEC@*}" "$quoted" "${template#*@ORVELLO_EXEC@}" > "$tmp"
if ! cmp -s "$tmp" "$entry"; then
  desktop-file-validate "$tmp"
  chmod 0644 "$tmp"
  mv "$tmp" "$entry"
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
# The user's default: the first entry named for the scheme in the
# "[Default Applications]" group.
associations="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
current="$(awk -F= -v key="$scheme" '
  /^[[:space:]]*\[/ { group = $0; next }
  group == "[Default Applications]" && $1 == key { split($2, names, ";"); print names[1]; exit }
' "$associations" 2>/dev/null || true)"
if [[ "$current" != "$name" ]]; then
  xdg-mime default "$name" "$scheme"
fi
