# The synthetic clip through the DLL under Wine and through the Linux module gives the same final
# frame, within TOLERANCE/255 per channel. Both hosts run the same host code, the plug-in's
# default parameters plus PARAMS (NAME=VALUE items), and host times in milliseconds.
#   cmake -DEMULATOR=... -DWINDOWS_HOST=... -DDLL=... -DLINUX_HOST=... -DLINUX_MODULE=...
#         -DFRAME_DIFF=... -DOUT=<folder> -DSIZE=WxH -DFRAMES=N -DTOLERANCE=1 [-DPARAMS=...]
#         -P compare_frames.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${OUT})
set(flags --synthetic --size ${SIZE} --frames ${FRAMES} --no-progress)
foreach(param IN LISTS PARAMS)
    list(APPEND flags --param ${param})
endforeach()

function(render name)
    string(TIMESTAMP start "%s")
    execute_process(COMMAND ${ARGN} ${flags} --last-frame ${OUT}/${name}.rgba
        OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${name}: `${ARGN} ${flags}` failed (${status}):\n${errors}")
    endif()
    string(TIMESTAMP end "%s")
    math(EXPR seconds "${end} - ${start}")
    message(STATUS "${name}: ${FRAMES} frames at ${SIZE} in ${seconds} s")
endfunction()

file(REMOVE ${OUT}/windows.rgba ${OUT}/linux.rgba)
render(windows ${EMULATOR} ${WINDOWS_HOST} render ${DLL})
render(linux ${LINUX_HOST} render ${LINUX_MODULE})
execute_process(COMMAND ${FRAME_DIFF} ${OUT}/linux.rgba ${OUT}/windows.rgba ${SIZE} ${TOLERANCE}
    OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE status)
string(STRIP "${report}${errors}" report)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the final frames differ: ${report}\n"
                        "(frames kept in ${OUT}: linux.rgba, windows.rgba; RGBA8 ${SIZE})")
endif()
message(STATUS "final frame ${PARAMS}: ${report}")
