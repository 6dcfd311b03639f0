# kx_embed_glsl(<target> <file.glsl>...): embeds each GLSL file as glsl::<path_as_identifier>,
# included as "glsl/<path>.h" (for example "glsl/shaders/common_head.glsl.h" gives
# glsl::shaders_common_head_glsl).
set(KX_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_glsl.cmake)

function(kx_embed_glsl target)
    foreach(src IN LISTS ARGN)
        get_filename_component(abs "${src}" ABSOLUTE)
        file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
        string(MAKE_C_IDENTIFIER "${rel}" ident)
        set(out "${PROJECT_BINARY_DIR}/generated/glsl/${rel}.h")
        add_custom_command(
            OUTPUT "${out}"
            COMMAND ${CMAKE_COMMAND} -DIN=${abs} -DOUT=${out} -DNAME=${ident} -P ${KX_EMBED_SCRIPT}
            DEPENDS "${abs}" "${KX_EMBED_SCRIPT}"
            COMMENT "Embedding ${rel}"
            VERBATIM)
        target_sources(${target} PRIVATE "${out}")
    endforeach()
    target_include_directories(${target} PUBLIC "${PROJECT_BINARY_DIR}/generated")
endfunction()
