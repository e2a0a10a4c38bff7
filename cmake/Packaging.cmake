# Install rules and the Debian package made from them (cpack -G DEB).
#
# The helper is started by the desktop session and by browsers, never typed, so it goes into a
# private folder; the query client is for people and goes on PATH. The autostart entry and the
# browsers' host manifests go where their readers look for them, whatever the prefix. Those in /etc
# are symbolic links into the package's data folder: they are the package's registration, not
# settings to edit, so removing the package (not only purging it) takes them away. Google Chrome's
# folder under /etc/opt is left to the package's maintainer scripts (packaging/postinst.in).

set(NIMBREL_PACKAGE_NAME nimbrel-helper)
set(CMAKE_INSTALL_DOCDIR share/doc/${NIMBREL_PACKAGE_NAME}
    CACHE PATH "Documentation folder (the Debian package's name, as Debian requires)")
include(GNUInstallDirs)

set(NIMBREL_CHROMIUM_EXTENSION_IDS "" CACHE STRING
    "Extension ids (;-list, 32 letters a-p each) that Chromium and Chrome let start the helper")
set(NIMBREL_PACKAGE_CONTACT "Nimbrel packaging <nimbrel-packaging@tarnwell.example>" CACHE STRING
    "Maintainer of the Debian package: name <mail address>")

set(NIMBREL_HOST_NAME com.tarnwell.nbinsessionhelper)
set(NIMBREL_HOST_DESCRIPTION "Nimbrel in-session helper")
set(NIMBREL_HELPER_PATH ${CMAKE_INSTALL_FULL_LIBEXECDIR}/nimbrel/NimbrelHelper)
set(nimbrel_data_dir ${CMAKE_INSTALL_DATADIR}/nimbrel)
set(nimbrel_staged ${PROJECT_BINARY_DIR}/packaging)

# Fixed by the readers: the desktop's autostart folder (the XDG default configuration folder) and
# the system-wide host manifest folders of each browser.
set(nimbrel_autostart_dir /etc/xdg/autostart)
set(nimbrel_chromium_host_dir /etc/chromium/native-messaging-hosts)
set(NIMBREL_CHROME_DIR /etc/opt/chrome)
set(NIMBREL_CHROME_HOST_DIR ${NIMBREL_CHROME_DIR}/native-messaging-hosts)
set(nimbrel_firefox_host_dir /usr/lib/mozilla/native-messaging-hosts)

set(nimbrel_chromium_origins "")
foreach(id IN LISTS NIMBREL_CHROMIUM_EXTENSION_IDS)
    string(LENGTH "${id}" length)
    if(NOT id MATCHES "^[a-p]+$" OR NOT length EQUAL 32)
        message(FATAL_ERROR "NIMBREL_CHROMIUM_EXTENSION_IDS: '${id}' is no Chromium extension id "
                            "(32 letters from a to p, as chrome://extensions shows it)")
    endif()
    list(APPEND nimbrel_chromium_origins "\"chrome-extension://${id}/\"")
endforeach()
list(JOIN nimbrel_chromium_origins ", " NIMBREL_CHROMIUM_ORIGINS)

# Debian wants manual pages and the changelog compressed at the highest level and without a
# time stamp, so that the same sources give the same package.
function(nimbrel_gzip source)
    execute_process(COMMAND gzip -9nf ${source} RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip ${source} failed")
    endif()
endfunction()

function(nimbrel_staged_link target link)
    get_filename_component(folder ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

install(TARGETS NimbrelHelper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/nimbrel)
install(TARGETS nimbrel-query RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

foreach(page NimbrelHelper.8 nimbrel-query.1)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${page}.in ${nimbrel_staged}/${page} @ONLY)
    nimbrel_gzip(${nimbrel_staged}/${page})
    string(REGEX REPLACE ".*\\." "man" section ${page})
    install(FILES ${nimbrel_staged}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/${section})
endforeach()

configure_file(${PROJECT_SOURCE_DIR}/packaging/nimbrel-helper.desktop.in
               ${nimbrel_staged}/nimbrel-helper.desktop @ONLY)
install(FILES ${nimbrel_staged}/nimbrel-helper.desktop DESTINATION ${nimbrel_data_dir})
nimbrel_staged_link(${CMAKE_INSTALL_FULL_DATADIR}/nimbrel/nimbrel-helper.desktop
                    ${nimbrel_staged}/autostart/nimbrel-helper.desktop)
install(FILES ${nimbrel_staged}/autostart/nimbrel-helper.desktop
        DESTINATION ${nimbrel_autostart_dir})

# KWin shows the list of windows (org_kde_plasma_window_management) only to the programs that an
# application entry names for it, looked up by the entry's Exec: the entry is the helper's
# authorisation, hidden from menus.
configure_file(${PROJECT_SOURCE_DIR}/packaging/nimbrel-helper-application.desktop.in
               ${nimbrel_staged}/applications/nimbrel-helper.desktop @ONLY)
install(FILES ${nimbrel_staged}/applications/nimbrel-helper.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${PROJECT_SOURCE_DIR}/packaging/native-messaging-host.firefox.json.in
               ${nimbrel_staged}/firefox/${NIMBREL_HOST_NAME}.json @ONLY)
install(FILES ${nimbrel_staged}/firefox/${NIMBREL_HOST_NAME}.json
        DESTINATION ${nimbrel_firefox_host_dir})

# Without extension ids a manifest would admit nothing: a plain install leaves Chromium and
# Google Chrome out, and cpack refuses to make a package (cmake/PackagingChecks.cmake).
if(NIMBREL_CHROMIUM_EXTENSION_IDS)
    set(NIMBREL_CHROMIUM_MANIFEST
        ${CMAKE_INSTALL_FULL_DATADIR}/nimbrel/chromium/${NIMBREL_HOST_NAME}.json)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/native-messaging-host.chromium.json.in
                   ${nimbrel_staged}/chromium/${NIMBREL_HOST_NAME}.json @ONLY)
    install(FILES ${nimbrel_staged}/chromium/${NIMBREL_HOST_NAME}.json
            DESTINATION ${nimbrel_data_dir}/chromium)
    set(link ${nimbrel_staged}/links${nimbrel_chromium_host_dir}/${NIMBREL_HOST_NAME}.json)
    nimbrel_staged_link(${NIMBREL_CHROMIUM_MANIFEST} ${link})
    install(FILES ${link} DESTINATION ${nimbrel_chromium_host_dir})
    foreach(script postinst prerm)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/${script}.in ${nimbrel_staged}/debian/${script}
                       @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${nimbrel_staged}/debian/${script})
    endforeach()
endif()

set(CPACK_PACKAGE_CONTACT ${NIMBREL_PACKAGE_CONTACT})
string(TIMESTAMP NIMBREL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${nimbrel_staged}/doc/changelog @ONLY)
nimbrel_gzip(${nimbrel_staged}/doc/changelog)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${nimbrel_staged}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NIMBREL_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Tarnwell)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "in-session helper of the Nimbrel endpoint-monitoring agent")
# Debian wants the lines of the long description at most 80 characters wide.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "The helper runs in every graphical login session, started by the desktop's"
    "autostart, and as the native-messaging host of the Nimbrel browser extension"
    "in Chromium, Google Chrome and Firefox. It answers the agent's requests about"
    "the login session, the foreground application and the browser's active tab"
    "on a Unix-domain socket. nimbrel-query sends one request to a running helper"
    "by hand.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The autostart entry and the host manifests have absolute destinations.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackagingChecks.cmake)
set(CPACK_NIMBREL_CHROMIUM_EXTENSION_IDS "${NIMBREL_CHROMIUM_EXTENSION_IDS}")
include(CPack)
