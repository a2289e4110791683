# `cpack -G DEB` (in the build directory): one Debian package of everything `cmake
# --install` puts under the prefix, with /usr as the prefix: the library, its headers, the
# CMake package and mvdevicehandler.pc, mvcli and ccusim, the sample, the manual pages,
# the bash completion, the udev rule and the Python module. The programs find the simulator and the sample
# from their own place, so the package works wherever it is unpacked too. The libraries
# the programs link are found by dpkg-shlibdeps and declared as the package's
# dependencies, and the Python module's interpreter beside them. The udev rule is shipped, not put in force: it changes the permissions of
# every USB serial adapter, which is the machine's owner's choice (README: permissions).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mvdevicehandler)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "mvdevicehandler maintainers <maintainers@users.noreply.c-seed-1346c1e0.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "device handler of a research plot harvester's weighing and measuring equipment")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The static library libmvdevicehandler.a with its headers, CMake package and pkg-config
file; mvcli, which drives the device handler against a real control unit or the bundled
simulator ccusim; the sample application directory, manual pages, bash completion, a
udev rule for USB serial adapters and the Python module mvdevicehandler.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(MVDH_DEB_PYTHON_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${MVDH_DEB_PYTHON_DEPENDS}")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++, cmake, pkg-config, udev")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)
