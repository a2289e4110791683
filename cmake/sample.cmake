# The sample application directory: the files below and nothing else. A run with --dir
# writes the active setup, the driver's files and more into the directory it is given, so
# neither the install nor the build tree takes data/ as a whole: the install ships this
# list from the source tree, and the build tree holds copies of it (bin/../share/...,
# where mvcli looks for its sample), brought up to date by every build. A copy of the
# build tree's sample is then a folder of its own, never a way into the source tree.
set(MVDH_SAMPLE_FILES
  DIZA-IOS.1 MVBT-IOS.1 MVRB-IOS.1 ZERU-IOS.1
  Default.dhs Default.dhm
  SETUP1.Z SETUPBT.Z
  scripts/PlotCycle.txt scripts/TwoBuckets.txt
  setups/3CELL/Default.dhs setups/3CELL/Default.dhm
  setups/BINTRAK/Default.dhs setups/BINTRAK/Default.dhm
  setups/REGULARBUCKET/Default.dhs setups/REGULARBUCKET/Default.dhm
  setups/TWINHCAP/Default.dhs setups/TWINHCAP/Default.dhm)

foreach(file IN LISTS MVDH_SAMPLE_FILES)
  cmake_path(GET file PARENT_PATH folder)
  install(FILES ${PROJECT_SOURCE_DIR}/data/${file} DESTINATION ${MVDH_SAMPLE_DATADIR}/${folder})
endforeach()

# The build tree's copies, for the tools.
function(mvdh_build_sample target)
  set(build_sample ${PROJECT_BINARY_DIR}/${MVDH_SAMPLE_DATADIR})
  # Earlier builds made the folder a link to data/; copying into it would write there.
  if(IS_SYMLINK ${build_sample})
    file(REMOVE ${build_sample})
  endif()
  set(copies)
  foreach(file IN LISTS MVDH_SAMPLE_FILES)
    add_custom_command(OUTPUT ${build_sample}/${file}
                       COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/${file}
                               ${build_sample}/${file}
                       DEPENDS ${PROJECT_SOURCE_DIR}/data/${file} VERBATIM)
    list(APPEND copies ${build_sample}/${file})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${copies})
endfunction()
