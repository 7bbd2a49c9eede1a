# shellcheck shell=bash
# The compiler cache of this tree's builds: ccache, where it is installed, in
# front of every compiler. Run as root (as the test command is in CI), its
# files go in /var/cache/atelier/ccache beside the other caches of the test
# command; otherwise in the user's own ccache folder. Paths under the source
# tree are hashed relative to it, so that another checkout of the same sources
# (a fresh clone in CI) finds what an earlier one compiled.
#
# compiler_cache_options: the CMake options that put ccache in front of the
# compilers, one a line; nothing without ccache.
compiler_cache_options() {
    command -v ccache >/dev/null || return 0
    printf '%s\n' -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
}
compiler_cache_folder=/var/cache/atelier/ccache
if [ "$(id -u)" -eq 0 ]; then
    export CCACHE_DIR=${CCACHE_DIR:-$compiler_cache_folder}
fi
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# The locale is not hashed either (it only sets the language of the compilers'
# messages): the packages' chroot of this machine's release compiles with
# another locale, into the same cache (scripts/package).
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-locale}
