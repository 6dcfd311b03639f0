# Makes a release archive with CPack, unpacks it into an empty folder and loads what is inside,
# so that an archive that misses a file fails.
#   Linux:   cmake -DKIND=linux -DCPACK=... -DBUILD=<build folder> -DOUT=<folder> -P check_package.cmake
#            kx_host from the archive reads KelvoNexara.so from the archive, and FFmpeg runs the
#            archive's frei0r module.
#   Windows: cmake -DKIND=windows -DCPACK=... -DBUILD=... -DOUT=... -DEMULATOR=<wine>
#            -DWINDOWS_HOST=<kx_host.exe> -P check_package.cmake
#            kx_host.exe under Wine reads the archive's KelvoNexara.dll.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/unpacked)
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${OUT}/made
    WORKING_DIRECTORY ${BUILD} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cpack failed (${status}):\n${output}${errors}")
endif()
if(KIND STREQUAL "windows")
    file(GLOB archives ${OUT}/made/KelvoNexara-*-windows-x86_64.zip)
    set(files KelvoNexara.dll INSTALL.txt)
else()
    file(GLOB archives ${OUT}/made/KelvoNexara-*-linux-x86_64.tar.gz)
    set(files KelvoNexara.so frei0r-1/kelvo_nexara.so kx_host INSTALL.txt)
    if(WITH_OBS)
        list(APPEND files obs-plugins/kelvo-nexara/bin/64bit/kelvo-nexara.so)
    endif()
endif()
list(LENGTH archives count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one versioned ${KIND} archive in ${OUT}/made, found: ${archives}")
endif()
file(ARCHIVE_EXTRACT INPUT ${archives} DESTINATION ${OUT}/unpacked)
file(GLOB top LIST_DIRECTORIES true ${OUT}/unpacked/*)
foreach(f IN LISTS files)
    if(NOT EXISTS ${top}/${f})
        message(FATAL_ERROR "${archives} has no ${f}")
    endif()
endforeach()
file(GLOB_RECURSE everything RELATIVE ${top} ${top}/*)
list(SORT everything)
list(SORT files)
if(NOT everything STREQUAL files)
    message(FATAL_ERROR "${archives} holds ${everything}, expected ${files}")
endif()

function(expect_run what needle)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE errors
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT "${output}" MATCHES "${needle}")
        message(FATAL_ERROR "${what}: `${ARGN}` gave ${status}:\n${output}${errors}")
    endif()
    set(run_errors "${errors}" PARENT_SCOPE)
endfunction()

if(KIND STREQUAL "windows")
    expect_run("the archive's DLL" "\"name\": \"Kelvo Nexara\""
        ${EMULATOR} ${WINDOWS_HOST} ${top}/KelvoNexara.dll --json)
else()
    expect_run("the archive's plug-in" "\"name\": \"Kelvo Nexara\""
        ${top}/kx_host ${top}/KelvoNexara.so --json)
    # FFmpeg through the archive's module, with the README's line (the width padded to a multiple
    # of 64 and cropped back, so that FFmpeg 5.1 keeps the frames' times): the frames differ from
    # the source's, and the module has nothing to say.
    set(source lavfi -i testsrc2=size=96x64:rate=30 -frames:v 3)
    foreach(run IN ITEMS plain effect)
        set(filter "")
        if(run STREQUAL "effect")
            set(filter -vf "format=rgba,pad=ceil(iw/64)*64:ih,frei0r=kelvo_nexara,crop=96:64:0:0")
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E env FREI0R_PATH=${top}/frei0r-1
                ffmpeg -nostdin -v error -f ${source} ${filter} -f rawvideo -pix_fmt rgba
                -y ${OUT}/${run}.rgba
            ERROR_VARIABLE errors RESULT_VARIABLE status)
        if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
            message(FATAL_ERROR "FFmpeg with the archive's frei0r module (${run}) gave ${status}:\n${errors}")
        endif()
    endforeach()
    file(SHA256 ${OUT}/plain.rgba plain)
    file(SHA256 ${OUT}/effect.rgba effect)
    if(plain STREQUAL effect)
        message(FATAL_ERROR "FFmpeg's frames did not go through the archive's frei0r module")
    endif()
endif()
message(STATUS "${archives}: ${files}")
