# The program's version is the one given to project(); everything that shows a
# version (resources, manifests, vdu --version, the release files) derives it
# from here.
#
# The version dialog shows the first two fields with the last two as one more
# digit each: 1.0.5.5 is shown as "1.05" (major "." minor patch).
set(VDU_VERSION_TEXT "${PROJECT_VERSION}")
set(VDU_VERSION_DISPLAY
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}${PROJECT_VERSION_PATCH}")
foreach(_part MAJOR MINOR PATCH TWEAK)
  if(PROJECT_VERSION_${_part} STREQUAL "")
    message(FATAL_ERROR "project(VERSION) needs four fields, got '${PROJECT_VERSION}'")
  endif()
endforeach()

if(VDU_TARGET STREQUAL "win32" OR VDU_TARGET STREQUAL "link")
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    set(VDU_BUILD_PLATFORM "windows-x64")
  else()
    set(VDU_BUILD_PLATFORM "windows-x86")
  endif()
  if(VDU_TARGET STREQUAL "link")
    string(APPEND VDU_BUILD_PLATFORM " (drive link)")
  endif()
else()
  set(VDU_BUILD_PLATFORM "linux-${CMAKE_SYSTEM_PROCESSOR}")
  if(VDU_TARGET STREQUAL "native")
    string(APPEND VDU_BUILD_PLATFORM " (test build)")
  endif()
endif()

set(VDU_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/res/vdu_version.h.in ${VDU_GENERATED_DIR}/vdu_version.h @ONLY)
set(VDU_MANIFEST_NAME "Vantora.VantoraDriveUtility")
configure_file(${CMAKE_SOURCE_DIR}/res/manifest.in ${VDU_GENERATED_DIR}/app.manifest @ONLY)
set(VDU_MANIFEST_NAME "Vantora.vdu")
configure_file(${CMAKE_SOURCE_DIR}/res/manifest.in ${VDU_GENERATED_DIR}/vdu.manifest @ONLY)

# The commit is read at every build, not only at configure time, so a rebuild
# after a commit names the new one; the header changes only when it does.
add_custom_target(vdu_build_info
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${VDU_GENERATED_DIR}/vdu_build.h
          -P ${CMAKE_SOURCE_DIR}/cmake/git-commit.cmake
  BYPRODUCTS ${VDU_GENERATED_DIR}/vdu_build.h
  COMMENT "Reading the git commit"
  VERBATIM)

add_library(vdu_version INTERFACE)
target_include_directories(vdu_version INTERFACE ${VDU_GENERATED_DIR})
add_dependencies(vdu_version vdu_build_info)
