# GLEW for MinGW-w64, built as a static library by scripts/build-windows.sh from Debian's glew
# source package. Found with find_package(GLEW) through GLEW_DIR; defines GLEW::GLEW, which
# carries GLEW_STATIC to everything that includes GL/glew.h.
if(NOT TARGET GLEW::GLEW)
    get_filename_component(_kx_glew_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
    add_library(GLEW::GLEW STATIC IMPORTED)
    set_target_properties(GLEW::GLEW PROPERTIES
        IMPORTED_CONFIGURATIONS RELEASE
        IMPORTED_LOCATION "${_kx_glew_prefix}/lib/libglew32s.a"
        IMPORTED_LOCATION_RELEASE "${_kx_glew_prefix}/lib/libglew32s.a"
        INTERFACE_INCLUDE_DIRECTORIES "${_kx_glew_prefix}/include"
        INTERFACE_COMPILE_DEFINITIONS "GLEW_STATIC"
        INTERFACE_LINK_LIBRARIES "opengl32")
    unset(_kx_glew_prefix)
endif()
