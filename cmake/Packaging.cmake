# Release archives, made with CPack (scripts/package.sh runs it for Linux and for Windows):
#   Windows: KelvoNexara-<version>-windows-x86_64.zip with KelvoNexara.dll and INSTALL.txt
#   Linux:   KelvoNexara-<version>-linux-x86_64.tar.gz with KelvoNexara.so, frei0r-1/kelvo_nexara.so,
#            obs-plugins/kelvo-nexara/bin/64bit/kelvo-nexara.so (the folder to copy into
#            ~/.config/obs-studio/plugins/), kx_host and INSTALL.txt
# Only these files are installed; libraries, tests and benchmarks never are.
configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL.txt.in
               ${PROJECT_BINARY_DIR}/packaging/INSTALL.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/INSTALL.txt DESTINATION .)
if(WIN32)
    install(TARGETS KelvoNexara RUNTIME DESTINATION . LIBRARY DESTINATION .)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-x86_64)
else()
    install(TARGETS KelvoNexara LIBRARY DESTINATION .)
    if(TARGET kelvo_nexara)
        install(TARGETS kelvo_nexara LIBRARY DESTINATION frei0r-1)
    endif()
    if(TARGET kelvo_nexara_obs)
        install(TARGETS kelvo_nexara_obs LIBRARY DESTINATION obs-plugins/kelvo-nexara/bin/64bit)
    endif()
    if(TARGET kx_host)
        install(TARGETS kx_host RUNTIME DESTINATION .)
    endif()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME linux-x86_64)
endif()
set(CPACK_PACKAGE_NAME KelvoNexara)
set(CPACK_PACKAGE_VENDOR Kelvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
include(CPack)
