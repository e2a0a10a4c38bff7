# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE): a package that Chromium and
# Google Chrome could not start the helper from, or that installs outside /usr, is refused.
if(CPACK_GENERATOR STREQUAL "DEB")
    if(NOT CPACK_NIMBREL_CHROMIUM_EXTENSION_IDS)
        message(FATAL_ERROR
            "No Chromium extension ids: Chromium and Google Chrome could not start the helper "
            "from this package. Configure the build with "
            "-DNIMBREL_CHROMIUM_EXTENSION_IDS=<id>[;<id>...], the ids (32 letters from a to p) "
            "of the Nimbrel extension as chrome://extensions shows them, then run cpack again.")
    endif()
    if(NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
        message(FATAL_ERROR
            "The package installs under ${CPACK_PACKAGING_INSTALL_PREFIX}, but a Debian package "
            "installs under /usr: configure the build with -DCMAKE_INSTALL_PREFIX=/usr.")
    endif()
endif()
