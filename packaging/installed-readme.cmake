# The README as the package installs it, beside the documents it ships:
#   cmake -DSOURCE=README.md -DOUTPUT=FILE -DSHIPPED="PATH;PATH=NAME;..." -P installed-readme.cmake
# A link or picture whose target is in SHIPPED stays (PATH=NAME: it points at
# NAME, the installed name, instead); any other link to a file of the source
# tree becomes plain text naming that file, so that nothing in the installed
# README points at a file the package does not hold. Links to a web address or
# to a section of the README itself stay as they are.
cmake_minimum_required(VERSION 3.16)
file(READ "${SOURCE}" text)

set(renamed)
set(kept)
foreach(entry IN LISTS SHIPPED)
    if(entry MATCHES "^([^=]+)=(.+)$")
        list(APPEND renamed "${CMAKE_MATCH_1}")
        set(name_of_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    else()
        list(APPEND kept "${entry}")
    endif()
endforeach()

string(REGEX MATCHALL "!?\\[[^]]*\\]\\([^)]*\\)" links "${text}")
list(REMOVE_DUPLICATES links)
foreach(link IN LISTS links)
    if(NOT link MATCHES "^(!?)\\[([^]]*)\\]\\(([^)]*)\\)$")
        continue()
    endif()
    set(picture "${CMAKE_MATCH_1}")
    set(label "${CMAKE_MATCH_2}")
    set(target "${CMAKE_MATCH_3}")
    string(REGEX REPLACE "#.*" "" path "${target}")
    if(path STREQUAL "" OR path MATCHES "^[a-z]+:")
        continue()
    endif()
    if(path IN_LIST kept)
        continue()
    elseif(path IN_LIST renamed)
        string(REPLACE "${path}" "${name_of_${path}}" new_target "${target}")
        set(replacement "${picture}[${label}](${new_target})")
    elseif(label STREQUAL "${path}" OR label STREQUAL "`${path}`")
        set(replacement "`${path}` of the source tree")
    else()
        set(replacement "${label} (`${path}` in the source tree)")
    endif()
    string(REPLACE "${link}" "${replacement}" text "${text}")
endforeach()

file(WRITE "${OUTPUT}" "${text}")
