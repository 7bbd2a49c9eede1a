# Sourced by the package checks: a scratch folder removed on exit, fail() that
# counts failures, and the package built with cpack.

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# build_package CPACK BUILD_DIR NAME VERSION ARCH: builds the packages of
# BUILD_DIR with cpack in the scratch folder and sets `deb` to NAME's; exits
# the check when cpack fails or leaves no such package.
build_package() {
    local cpack=$1 build_dir=$2 name=$3 version=$4 arch=$5
    if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
        cat "$scratch/cpack.log"
        echo "FAIL: cpack did not build the packages"
        exit 1
    fi
    deb="$scratch/out/${name}_${version}_${arch}.deb"
    if [ ! -f "$deb" ]; then
        ls "$scratch/out"
        echo "FAIL: no $(basename "$deb")"
        exit 1
    fi
}

# field NAME: a control field of the package built.
field() { dpkg-deb -f "$deb" "$1"; }
