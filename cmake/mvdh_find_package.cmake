# mvdh_find_package(NAME DEBIAN_PACKAGES [find_package arguments...])
# find_package that stops the configuration at once, naming the Debian packages that
# provide NAME, instead of letting the build fail half-way.
macro(mvdh_find_package name debian)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    message(FATAL_ERROR
      "${name} was not found. Install the Debian package(s) ${debian}:\n"
      "  sudo apt-get install ${debian}\n"
      "or give its location in CMAKE_PREFIX_PATH.")
  endif()
endmacro()
