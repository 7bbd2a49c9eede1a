# Warnings for every target of the project. CI turns them into errors
# (ATELIER_WARNINGS_AS_ERRORS).

add_compile_options(-Wall -Wextra)
if(ATELIER_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
endif()
