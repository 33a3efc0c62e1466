# Helpers shared by the layer, test, benchmark and fuzz folders.

# vl_layer(<name> DEPS <libs...>): one static library from every .cpp in the
# calling folder, named vl_<name>, with the project root on its include path.
# Its objects are position-independent: the installable libraries
# (cmake/VlPackage.cmake) are made of the same objects.
function(vl_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(vl_${name} STATIC ${sources})
  set_target_properties(vl_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(vl_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vl_${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY VL_FRAMEWORK_LIBS vl_${name})
endfunction()

# The framework libraries defined so far, top layer first so that static
# linking resolves downward references.
function(vl_framework_libs out)
  get_property(libs GLOBAL PROPERTY VL_FRAMEWORK_LIBS)
  list(REVERSE libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# vl_gtests(): every *_test.cpp in the calling folder becomes its own GoogleTest
# executable linked with the framework; LIBS adds more, LABELS (one label)
# tags them instead of the folder's name, SHARED_TABLES names the test files
# (stems) whose tests must not run side by side.
function(vl_gtests)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS;SHARED_TABLES" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  vl_framework_libs(fw)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  # One label: the folder, or LABELS instead (test discovery cannot carry a
  # list in a property).
  set(labels ${rel})
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    string(REPLACE "/" "_" prefix "${rel}")
    set(target ${prefix}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${fw} GTest::gtest GTest::gtest_main pthread)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    # The tests of a program named in SHARED_TABLES use the same tables on
    # the test server, so ctest never runs two of them at once.
    set(lock "")
    if(stem IN_LIST ARG_SHARED_TABLES)
      set(lock RESOURCE_LOCK ${target})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels}" ENVIRONMENT "VL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${lock})
  endforeach()
endfunction()

# vl_keep_symbols(<library> <symbols...>): everything that links the static
# library also asks the linker for these symbols, so the object files that
# define them (a provider unit's self-registration) are kept although no code
# calls them.
function(vl_keep_symbols library)
  foreach(symbol IN LISTS ARGN)
    target_link_options(${library} INTERFACE "LINKER:--undefined=${symbol}")
  endforeach()
endfunction()
