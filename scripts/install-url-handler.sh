#!/usr/bin/env bash
# Registers Orvello for this user as the handler of "orvello-auth:" addresses,
# where the browser sends the cloud account's sign-in back to the application:
# a desktop entry in $XDG_DATA_HOME/applications that runs the given program
# with the address as its argument, made the default for
# x-scheme-handler/orvello-auth. Usage: install-url-handler.sh <program>
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "$1")"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry="$applications/net.orvello.Orvello.desktop"
mkdir -p "$applications"
# The program as one quoted argument of Exec (the entry's own escapes:
# '"', '`', '$' and '\' take a backslash inside quotes, and '\' and '%' are
# doubled once more as the entry's string rules ask).
quoted="$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')"
tmp="$(mktemp --suffix=.desktop "$applications/.orvello-entry.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
template="$(cat "$here/resources/linux/net.orvello.Orvello.desktop.in")"
printf '%s"%s"%s\n' "${template%%@ORVELLO_EXEC@*}" "$quoted" "${template#*@ORVELLO_EXEC@}" > "$tmp"
desktop-file-validate "$tmp"
chmod 0644 "$tmp"
mv "$tmp" "$entry"
trap - EXIT
xdg-mime default net.orvello.Orvello.desktop x-scheme-handler/orvello-auth
update-desktop-database "$applications" >/dev/null 2>&1 || true
