# What `cmake --install` puts under the prefix:
#   lib/libmvdevicehandler.a
#   include/mvdevicehandler/*.h                 (the exported headers and the version header)
#   lib/cmake/mvdevicehandler/                  (find_package(mvdevicehandler CONFIG))
#   lib/pkgconfig/mvdevicehandler.pc
#   share/mvdevicehandler/data/                 (the sample application directory, sample.cmake)
#   share/doc/mvdevicehandler/                  (README, CHANGELOG, LICENSE)
#   share/mvdevicehandler/udev/                 (the udev rule for USB serial adapters)
#   share/man/man3/mvdevicehandler.3            (docs/man/)
# and, with the tools, bin/mvcli and bin/ccusim (see tools/).
# The headers sit in a folder of their own so that their short names (CVLog.h, ...) meet
# no other package's; the include directory an application gets is that folder, so it
# writes #include "mvdevicehandler.h" whether it builds against the source tree or an
# installed package.
include(CMakePackageConfigHelpers)

set(MVDH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/mvdevicehandler)
set(MVDH_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/mvdevicehandler)

install(TARGETS mvdevicehandler EXPORT mvdevicehandlerTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${MVDH_INSTALL_HEADERDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/mvdevicehandler_version.h
        DESTINATION ${MVDH_INSTALL_HEADERDIR})
include(${PROJECT_SOURCE_DIR}/cmake/sample.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-mvdevicehandler-serial.rules
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mvdevicehandler/udev)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/codes.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The CMake package: the imported target mvdevicehandler::mvdevicehandler.
install(EXPORT mvdevicehandlerTargets NAMESPACE mvdevicehandler::
        DESTINATION ${MVDH_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mvdevicehandlerConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/mvdevicehandlerConfig.cmake
                              INSTALL_DESTINATION ${MVDH_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mvdevicehandlerConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mvdevicehandlerConfig.cmake
              ${PROJECT_BINARY_DIR}/mvdevicehandlerConfigVersion.cmake
        DESTINATION ${MVDH_INSTALL_CMAKEDIR})

# pkg-config. The prefix is found from the file's own place, so the package works from
# whatever prefix `cmake --install --prefix` put it under.
file(RELATIVE_PATH MVDH_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MVDH_PC_TO_PREFIX "${MVDH_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(MVDH_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(MVDH_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/mvdevicehandler.pc.in
               ${PROJECT_BINARY_DIR}/mvdevicehandler.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/mvdevicehandler.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
