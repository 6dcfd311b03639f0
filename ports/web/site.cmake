# The page (ports/web/site/) and the npm package, built beside the module:
#   <web>/site/      the page: its HTML, CSS and ES modules, the module, its wasm, and the muxer's
#                    ES module build from npm (ports/web/vendor/, npm ci) under vendor/
#   <web>/package/   the npm package's files; <web>/kelvo-nexara-VERSION.tgz made by npm pack
set(KX_SITE_DIR ${KX_WEB_OUTPUT_DIR}/site)
set(KX_PACKAGE_DIR ${KX_WEB_OUTPUT_DIR}/package)
set(KX_MUXER_BUNDLE ${CMAKE_CURRENT_SOURCE_DIR}/vendor/node_modules/mediabunny/dist/bundles/mediabunny.min.mjs)
set(KX_MUXER_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/vendor/node_modules/mediabunny/LICENSE)
if(NOT EXISTS ${KX_MUXER_BUNDLE})
    message(FATAL_ERROR "The page's muxer is missing (${KX_MUXER_BUNDLE}): run bash scripts/setup.sh "
                        "(npm ci in ports/web/vendor)")
endif()

file(GLOB KX_SITE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/site/*)
set(KX_MODULE_FILES kelvo_nexara.mjs kelvo_nexara.d.ts kelvo_nexara_tracks.mjs kelvo_nexara_tracks.d.ts
                    kelvo_nexara_wasm.mjs kelvo_nexara_wasm.wasm)
set(KX_TRACKS_FILES ${CMAKE_CURRENT_SOURCE_DIR}/kelvo_nexara_tracks.mjs
                    ${CMAKE_CURRENT_SOURCE_DIR}/kelvo_nexara_tracks.d.ts)

# The tracks module beside the effect's module.
foreach(file ${KX_TRACKS_FILES})
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${KX_WEB_OUTPUT_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy ${file} ${KX_WEB_OUTPUT_DIR}/${name}
        DEPENDS ${file})
    list(APPEND KX_TRACKS_OUTPUTS ${KX_WEB_OUTPUT_DIR}/${name})
endforeach()

set(KX_SITE_STAMP ${CMAKE_CURRENT_BINARY_DIR}/site.stamp)
add_custom_command(OUTPUT ${KX_SITE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KX_SITE_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_SITE_DIR}/vendor
    COMMAND ${CMAKE_COMMAND} -E copy ${KX_SITE_SOURCES} ${KX_SITE_DIR}/
    COMMAND ${CMAKE_COMMAND} -E chdir ${KX_WEB_OUTPUT_DIR}
            ${CMAKE_COMMAND} -E copy ${KX_MODULE_FILES} ${KX_SITE_DIR}/
    COMMAND ${CMAKE_COMMAND} -E copy ${KX_MUXER_BUNDLE} ${KX_SITE_DIR}/vendor/mediabunny.mjs
    COMMAND ${CMAKE_COMMAND} -E copy ${KX_MUXER_LICENSE} ${KX_SITE_DIR}/vendor/mediabunny.LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -E touch ${KX_SITE_STAMP}
    DEPENDS ${KX_SITE_SOURCES} ${KX_WEB_FILES} ${KX_TRACKS_OUTPUTS} kelvo_nexara_wasm ${KX_MUXER_BUNDLE}
    COMMENT "The page in ${KX_SITE_DIR}")

# The npm package: its files, then npm pack (offline: it only packs).
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/package/package.json.in
               ${CMAKE_CURRENT_BINARY_DIR}/package.json @ONLY)
set(KX_PACKAGE_TGZ ${KX_WEB_OUTPUT_DIR}/kelvo-nexara-${PROJECT_VERSION}.0.tgz)
find_program(KX_NPM npm)
if(KX_NPM)
    set(KX_PACK_COMMAND COMMAND ${KX_NPM} pack --silent --pack-destination ${KX_WEB_OUTPUT_DIR}
                        ${KX_PACKAGE_DIR})
else()
    set(KX_PACK_COMMAND COMMAND ${CMAKE_COMMAND} -E echo "npm not found: no package made")
endif()
add_custom_command(OUTPUT ${KX_PACKAGE_TGZ}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${KX_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KX_PACKAGE_DIR}
    COMMAND ${CMAKE_COMMAND} -E chdir ${KX_WEB_OUTPUT_DIR}
            ${CMAKE_COMMAND} -E copy ${KX_MODULE_FILES} ${KX_PACKAGE_DIR}/
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/package.json
            ${CMAKE_CURRENT_SOURCE_DIR}/package/README.md ${KX_PACKAGE_DIR}/
    ${KX_PACK_COMMAND}
    DEPENDS ${KX_WEB_FILES} ${KX_TRACKS_OUTPUTS} kelvo_nexara_wasm
            ${CMAKE_CURRENT_BINARY_DIR}/package.json ${CMAKE_CURRENT_SOURCE_DIR}/package/README.md
    COMMENT "The npm package kelvo-nexara")

add_custom_target(kelvo_nexara_site ALL DEPENDS ${KX_SITE_STAMP} ${KX_PACKAGE_TGZ})
