#!/usr/bin/env bash
# Installs the build into a scratch root (DESTDIR) and checks the layout a
# Linux package relies on: both programs side by side, the tool stand-ins
# where the engine starts them, the desktop entry naming the installed app and
# icon, and the notices.
#
# install_layout_test.sh BUILD_DIR PREFIX TOOLS_DIR TOOLS_IN_BUILD APP_BUILT
set -euo pipefail
build=$1 prefix=$2 tools_dir=$3 tools_in_build=$4 app_built=$5

root=$(mktemp -d "${TMPDIR:-/tmp}/qv-install.$$.XXXXXX")
trap 'rm -rf "$root"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_exec() { [ -f "$root$1" ] && [ -x "$root$1" ] || fail "missing or not executable: $1"; }
expect_file() { [ -f "$root$1" ] || fail "missing: $1"; }

log=$(DESTDIR=$root cmake --install "$build" 2>&1) || { echo "$log" >&2; fail "cmake --install failed"; }

expect_exec "$prefix/bin/quillvane-macos"
expect_file "$prefix/share/doc/quillvane/THIRD_PARTY_NOTICES"
grep -q "domain-list-community" "$root$prefix/share/doc/quillvane/THIRD_PARTY_NOTICES" 2>/dev/null ||
  fail "the notices file lacks the embedded lists' notices"

if [ "$tools_in_build" = 1 ]; then
  tools="$prefix/libexec/quillvane"
  grep -q "start the macOS tool stand-ins in" <<<"$log" ||
    fail "no warning that the installed programs start the build tree's stand-ins"
else
  tools=$tools_dir
fi
for tool in route networksetup dscacheutil killall osascript; do expect_exec "$tools/$tool"; done

if [ "$app_built" = 1 ]; then
  expect_exec "$prefix/bin/QuillvaneMac"
  desktop="$prefix/share/applications/com.quillvane.QuillvaneMac.desktop"
  expect_file "$desktop"
  expect_file "$prefix/share/icons/hicolor/scalable/apps/com.quillvane.QuillvaneMac.svg"
  if [ -f "$root$desktop" ]; then
    # A full path, so the app finds the engine beside its own program.
    grep -qx "Exec=$prefix/bin/QuillvaneMac" "$root$desktop" || fail "Exec= is not $prefix/bin/QuillvaneMac"
    grep -qx "Icon=com.quillvane.QuillvaneMac" "$root$desktop" || fail "Icon= does not name the installed icon"
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$root$desktop" || fail "desktop-file-validate rejects the entry"
    fi
  fi
fi

# Nothing of the build tree's test fixtures is installed.
if find "$root" -name 'quillvane-testnode' -o -name 'quillvane-fake-service' | grep -q .; then
  fail "a test fixture was installed"
fi

[ "$failures" -eq 0 ] && echo "install layout ok under $prefix"
exit $((failures > 0))
