# Warnings for every target of the project. CI turns them into errors.
option(ATELIER_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_compile_options(-Wall -Wextra)
if(ATELIER_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
endif()
