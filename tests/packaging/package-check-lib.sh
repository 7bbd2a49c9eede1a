# Sourced by the package checks: a scratch folder removed on exit, fail() that
# counts failures, and field() to read the package's control fields.

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# field NAME: a control field of the package $deb.
field() { dpkg-deb -f "$deb" "$1"; }

# The package $deb must be there.
[ -f "$deb" ] || { echo "FAIL: no $deb"; exit 1; }
