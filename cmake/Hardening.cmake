# Hardening of every program, as Debian builds its packages: checked buffer
# operations of the C library in optimised builds (they need the optimiser),
# and relocations made read-only and resolved at start.
add_compile_options(
    "$<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:-U_FORTIFY_SOURCE>"
    "$<$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>:-D_FORTIFY_SOURCE=2>")
add_link_options("LINKER:-z,relro,-z,now")
