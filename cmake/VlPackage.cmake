# The installable framework: the layer libraries' objects combined into the
# libraries an application links, the public headers, and the CMake package
# and pkg-config file that describe them (docs/framework/install-and-use.md).
#
#   versalume        (Versalume::framework)  the neutral layers
#   versalume-mysql  (Versalume::mysql)      the MySQL provider, registered
#                                            when the library is loaded
#   versalume-qt     (Versalume::qt)         the Qt binding (qt/CMakeLists.txt)
#
# Shared libraries with a versioned SONAME by default; VL_SHARED_LIBS=OFF
# makes static archives instead, whose package targets carry their
# dependencies and the linker option that keeps the MySQL registration.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(DEFINED BUILD_SHARED_LIBS)
  set(vl_shared_default ${BUILD_SHARED_LIBS})
else()
  set(vl_shared_default ON)
endif()
option(VL_SHARED_LIBS "Build the installable framework libraries as shared libraries" ${vl_shared_default})
if(VL_SHARED_LIBS)
  set(VL_PACKAGE_LIBRARY_TYPE SHARED)
else()
  set(VL_PACKAGE_LIBRARY_TYPE STATIC)
endif()

# The public headers: what an application includes (connection component,
# data sets and statements, parameters and fields, the registry, errors, the
# pool, the monitor component, the script, dump, connection-string and
# metadata services) and every header those include. Installed under
# include/versalume/ with their layer folders, reached as <versalume/...>.
# The package test compiles each of them alone against the installed tree.
set(VL_PUBLIC_HEADERS
    components/DBAccess.h components/DAFields.h components/DAParams.h components/RudProvider.h
    core/CRAccess.h core/CRDataConverters.h core/CRDataTypeMap.h core/CRProps.h core/DASQLGenerator.h core/MemBlob.h
    core/MemCompare.h core/MemData.h core/MemFilter.h core/MemRecordList.h core/MemStringHeap.h
    monitor/DASQLMonitor.h monitor/DBMonitorClient.h monitor/DBMonitorMessages.h
    platform/Bcd.h platform/DataTypes.h platform/EnumTypeInfo.h platform/Exception.h platform/Format.h
    platform/FormatSettings.h platform/Text.h platform/Variant.h
    pool/CRConnectionPool.h
    sql/CRParser.h
    sql/services/CRConnectionString.h sql/services/DADump.h sql/services/DAMacros.h sql/services/DAScript.h)
if(VL_BUILD_QT)
  list(APPEND VL_PUBLIC_HEADERS qt/VlSqlDriver.h)
endif()

# The layers of each library, bottom up.
set(VL_PACKAGE_FRAMEWORK_LAYERS platform sql core transport pool monitor sql_services components)
set(VL_PACKAGE_MYSQL_LAYERS mysql_protocol mysql_provider mysql_services mysql_registration)
# The symbol whose reference keeps the MySQL provider's registration in a
# static link (and the library in a link with --as-needed).
set(VL_MYSQL_ANCHOR vl_link_MySQLRudProvider)

# The public headers in the build tree, as they are installed: one link per
# header under <build>/include/versalume/, so that a project that adds this
# tree with add_subdirectory() includes them the same way.
set(VL_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
foreach(header IN LISTS VL_PUBLIC_HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  file(MAKE_DIRECTORY ${VL_BUILD_INCLUDE_DIR}/versalume/${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${VL_BUILD_INCLUDE_DIR}/versalume/${header} SYMBOLIC)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/versalume/${dir} COMPONENT development)
endforeach()

# vl_package_library(<target> <output name> <export name> LAYERS <layers...>
#                    PUBLIC <libs...> PRIVATE <libs...>)
function(vl_package_library target output export)
  cmake_parse_arguments(ARG "" "" "LAYERS;PUBLIC;PRIVATE" ${ARGN})
  set(objects)
  foreach(layer IN LISTS ARG_LAYERS)
    list(APPEND objects $<TARGET_OBJECTS:vl_${layer}>)
  endforeach()
  add_library(${target} ${VL_PACKAGE_LIBRARY_TYPE} ${objects})
  add_library(Versalume::${export} ALIAS ${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} EXPORT_NAME ${export}
                        VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR} POSITION_INDEPENDENT_CODE ON
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib INSTALL_RPATH "$ORIGIN")
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${VL_BUILD_INCLUDE_DIR}> $<BUILD_INTERFACE:${VL_BUILD_INCLUDE_DIR}/versalume>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/versalume>)
  target_compile_features(${target} INTERFACE cxx_std_20)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  install(TARGETS ${target} EXPORT VersalumeTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endfunction()

find_package(Threads REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
vl_package_library(versalume_framework versalume framework LAYERS ${VL_PACKAGE_FRAMEWORK_LAYERS}
                   PRIVATE ICU::uc ICU::i18n ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})
vl_package_library(versalume_mysql versalume-mysql mysql LAYERS ${VL_PACKAGE_MYSQL_LAYERS}
                   PUBLIC versalume_framework
                   PRIVATE OpenSSL::Crypto PkgConfig::SODIUM Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(versalume_mysql INTERFACE "LINKER:--undefined=${VL_MYSQL_ANCHOR}")

# The package: targets, configuration with the dependencies a static link
# needs, version file (same major version), pkg-config file.
set(VL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Versalume)
install(EXPORT VersalumeTargets NAMESPACE Versalume:: DESTINATION ${VL_CMAKE_INSTALL_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VersalumeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VersalumeConfig.cmake INSTALL_DESTINATION ${VL_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VersalumeConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VersalumeConfig.cmake ${PROJECT_BINARY_DIR}/VersalumeConfigVersion.cmake
        DESTINATION ${VL_CMAKE_INSTALL_DIR} COMPONENT development)

# pkg-config: the framework with the MySQL provider; a static link takes the
# private part (pkg-config --static).
set(VL_PC_LIBS "-Wl,--undefined=${VL_MYSQL_ANCHOR} -lversalume-mysql -lversalume")
set(VL_PC_REQUIRES_PRIVATE "icu-uc icu-i18n zlib libsodium libcrypto")
set(VL_PC_LIBS_PRIVATE "-lpthread -ldl")
# The prefix relative to the file, so that an installed tree may move.
file(RELATIVE_PATH VL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/versalume.pc.in ${PROJECT_BINARY_DIR}/versalume.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/versalume.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
