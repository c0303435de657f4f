# Product code includes nothing of tests/: the demo drive and every other part
# of what users run lives in the product's folders. Every configure runs this
# scan over the product's sources, and fails on the first such include; the
# include folders would not stop one, since the root folder is one of them.
#
#   cmake -DVDU_SCAN_ROOT=DIR -P cmake/product-includes.cmake   (as the release tests run it)
if(NOT DEFINED VDU_SCAN_ROOT)
  set(VDU_SCAN_ROOT ${CMAKE_SOURCE_DIR})
endif()
set(_product_folders app cli discovery platform res settings transport ui)
set(_product_globs)
foreach(_folder ${_product_folders})
  foreach(_ext cpp h hpp rc in)
    list(APPEND _product_globs ${VDU_SCAN_ROOT}/${_folder}/*.${_ext})
  endforeach()
endforeach()
file(GLOB_RECURSE _product_sources ${_product_globs})
set(_offenders)
foreach(_source ${_product_sources})
  # "tests/...", <tests/...> or a path that climbs into it ("../tests/...").
  file(STRINGS ${_source} _hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([.][.]/)*tests/")
  if(_hits)
    file(RELATIVE_PATH _name ${VDU_SCAN_ROOT} ${_source})
    list(GET _hits 0 _first)
    string(STRIP "${_first}" _first)
    list(APPEND _offenders "  ${_name}: ${_first}")
  endif()
endforeach()
if(_offenders)
  list(JOIN _offenders "\n" _list)
  message(FATAL_ERROR "product code includes test code (tests/ is not part of what users run):\n${_list}")
endif()
