# The Windows host on the DLL under Wine prints the same report as the Linux host on the Linux
# module: the record, the capabilities and the parameter table, as JSON and as text, byte for
# byte apart from the plug-in path each was given.
#   cmake -DEMULATOR=... -DWINDOWS_HOST=... -DDLL=... -DLINUX_HOST=... -DLINUX_MODULE=...
#         -DOUT=<folder> -P compare_info.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${OUT})

function(run_report name)
    execute_process(COMMAND ${ARGN}
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${name}: `${ARGN}` failed (${status}):\n${errors}")
    endif()
    set(${name} "${output}" PARENT_SCOPE)
endfunction()

foreach(mode json text)
    set(flags --size 320x180)
    if(mode STREQUAL "json")
        list(APPEND flags --json)
    endif()
    run_report(windows ${EMULATOR} ${WINDOWS_HOST} ${DLL} ${flags})
    run_report(linux ${LINUX_HOST} ${LINUX_MODULE} ${flags})

    if(mode STREQUAL "json")
        string(JSON count ERROR_VARIABLE json_error LENGTH "${windows}" parameters)
        if(json_error)
            message(FATAL_ERROR "the Windows host's JSON does not parse: ${json_error}\n${windows}")
        endif()
        if(NOT count EQUAL 24)
            message(FATAL_ERROR "the Windows host lists ${count} parameters, not 24")
        endif()
        string(JSON id GET "${windows}" record id)
        string(JSON name GET "${windows}" record name)
        message(STATUS "Windows: ${id} \"${name}\", ${count} parameters")
        # The one line that differs by design: the path each host was given.
        string(REGEX REPLACE "\n  \"path\": [^\n]*\n" "\n" windows "${windows}")
        string(REGEX REPLACE "\n  \"path\": [^\n]*\n" "\n" linux "${linux}")
    else()
        string(REGEX REPLACE "^Plug-in [^\n]*\n" "" windows "${windows}")
        string(REGEX REPLACE "^Plug-in [^\n]*\n" "" linux "${linux}")
    endif()
    file(WRITE ${OUT}/windows.${mode} "${windows}")
    file(WRITE ${OUT}/linux.${mode} "${linux}")
    if(NOT windows STREQUAL linux)
        execute_process(COMMAND diff -u ${OUT}/linux.${mode} ${OUT}/windows.${mode}
            OUTPUT_VARIABLE difference)
        message(FATAL_ERROR "the ${mode} reports differ (Linux -, Windows +):\n${difference}")
    endif()
    message(STATUS "${mode} report: the same on Windows and Linux")
endforeach()
