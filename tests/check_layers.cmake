# Layers read one way: a folder includes only its own files and folders below it.
#   ffgl < gpu, shaders < fields, debris < framework < blobs (with blobs/out) < effect
#   < hosts/ffgl_host (the host library) < the programs: hosts/kx_host, ports/frei0r, ports/obs,
#     ports/web
# The programs share the host library and the effect's code; none reaches into another
# program's folder, and nothing below them includes one. Headers are included by the name of
# their folder ("ffgl/plugin.h", "blobs/out/blob_outputs.h", "ffgl_host/ffgl_host.h",
# "frei0r/frei0r_filter.h"): each folder below is named with that name and its rank.
# Run with -DROOT=<source folder>.
cmake_policy(SET CMP0057 NEW)  # if(... IN_LIST ...)
set(folders
    "ffgl|ffgl|0"
    "gpu|gpu|1"
    "shaders|shaders|1"
    "fields|fields|2"
    "debris|debris|2"
    "framework|framework|3"
    "blobs|blobs|4"
    "blobs|blobs/out|4"
    "effect|effect|5"
    "ffgl_host|hosts/ffgl_host|6"
    "kx_host|hosts/kx_host|7"
    "kx_host|hosts/kx_host/media|7"
    "frei0r|ports/frei0r|7"
    "obs|ports/obs|7"
    "web|ports/web|7")

set(known_dirs "")
foreach(entry IN LISTS folders)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 2 rank)
    set(rank_${name} ${rank})
endforeach()

set(violations "")
foreach(entry IN LISTS folders)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 name)
    list(GET fields 1 dir)
    list(APPEND known_dirs "${dir}")
    file(GLOB sources "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
    foreach(src IN LISTS sources)
        file(STRINGS "${src}" includes REGEX "^#include \"[a-z0-9_]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([a-z0-9_]+)/.*" "\\1" target "${line}")
            if(target STREQUAL "glsl" OR target STREQUAL name OR NOT DEFINED rank_${target})
                continue()
            endif()
            if(NOT rank_${target} LESS rank_${name})
                file(RELATIVE_PATH rel "${ROOT}" "${src}")
                string(APPEND violations "  ${rel}: ${line}\n")
            endif()
        endforeach()
    endforeach()
endforeach()

# Every folder of code is in the table above, so that a new one is never left unchecked.
set(unlisted "")
foreach(top IN ITEMS ffgl gpu shaders fields debris framework blobs effect hosts ports)
    file(GLOB_RECURSE sources "${ROOT}/${top}/*.h" "${ROOT}/${top}/*.cpp")
    foreach(src IN LISTS sources)
        if(src MATCHES "/node_modules/")
            continue()
        endif()
        get_filename_component(dir "${src}" DIRECTORY)
        file(RELATIVE_PATH dir "${ROOT}" "${dir}")
        if(NOT dir IN_LIST known_dirs AND NOT dir IN_LIST unlisted)
            list(APPEND unlisted "${dir}")
        endif()
    endforeach()
endforeach()

if(violations)
    message(FATAL_ERROR "includes that reach a layer at or above their own:\n${violations}")
endif()
if(unlisted)
    string(REPLACE ";" ", " unlisted "${unlisted}")
    message(FATAL_ERROR "folders of code the layer check does not know: ${unlisted}")
endif()
