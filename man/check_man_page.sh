#!/bin/sh
# Renders a man page as man(1) does and fails on any warning, when a rendered
# line is wider than the 80 columns it is rendered for, or when the rendered
# page lacks a section every page of ours has.
set -eu
page=$1
export LC_ALL=C.UTF-8 MANWIDTH=80
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  exit 1
fi
rendered=$(man -l "$page" 2>/dev/null | col -bx)
wide=$(printf '%s\n' "$rendered" | grep '.\{81,\}' || true)
if [ -n "$wide" ]; then
  printf '%s: wider than 80 columns:\n%s\n' "$page" "$wide" >&2
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  if ! printf '%s\n' "$rendered" | grep -qx "$section"; then
    echo "$page: no $section section when rendered" >&2
    exit 1
  fi
done
