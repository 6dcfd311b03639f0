# Dumps the effect's main program and checks both stages with the reference GLSL compiler.
# cmake -DDUMP=<kx_dump_program> -DVALIDATOR=<glslangValidator> -DOUT=<directory> -P validate_glsl.cmake
foreach(var DUMP VALIDATOR OUT)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "validate_glsl.cmake needs -D${var}=...")
    endif()
endforeach()

file(MAKE_DIRECTORY "${OUT}")
set(fragment "${OUT}/main_program.frag")
set(vertex "${OUT}/main_program.vert")
file(REMOVE "${fragment}" "${vertex}")

execute_process(COMMAND "${DUMP}" "${fragment}" "${vertex}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "dumping the main program failed (${result}):\n${output}")
endif()

foreach(stage frag vert)
    if(stage STREQUAL "frag")
        set(file "${fragment}")
    else()
        set(file "${vertex}")
    endif()
    execute_process(COMMAND "${VALIDATOR}" -S ${stage} "${file}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    # The validator prints "ERROR:" lines and returns non-zero; either one fails the check.
    if(NOT result EQUAL 0 OR output MATCHES "ERROR:")
        message(FATAL_ERROR "${file} does not validate (${result}):\n${output}")
    endif()
    message(STATUS "${file}: valid")
endforeach()
