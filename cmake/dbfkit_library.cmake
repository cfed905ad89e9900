# libdbfkit: the engine and the dataset - every layer the tools and the address book build on,
# none of Qt - as one shared library, libdbfkit.so.<major>, and on request (DBF_BUILD_STATIC_LIB)
# as libdbfkit.a, with what an embedding program needs to use it once installed: the public
# headers under <prefix>/include/dbfkit/, a CMake package (find_package(dbfkit) gives
# dbfkit::dbfkit) and a pkg-config file (dbfkit.pc).
#
# The library is made of the layer libraries' own objects (compiled once, position-independent),
# so the layers stay as they are for the tools, the tests and the layer checks.
include(CMakePackageConfigHelpers)

# The layers: every static library of the project that the engine target links, transitively.
function(dbf_engine_layers out)
  set(pending dbf_engine)
  set(seen)
  set(layers)
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST seen OR NOT TARGET ${target})
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND layers ${target})
    endif()
    get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND pending ${deps})
    endif()
  endwhile()
  set(${out} ${layers} PARENT_SCOPE)
endfunction()

dbf_engine_layers(dbf_layers)
set(dbf_objects)
foreach(layer IN LISTS dbf_layers)
  set_target_properties(${layer} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # Nothing in the engine is meant to be replaced by a caller's definition, so calls inside the
  # library may bind to its own functions and be inlined as in the static layers.
  target_compile_options(${layer} PRIVATE -fno-semantic-interposition)
  list(APPEND dbf_objects $<TARGET_OBJECTS:${layer}>)
endforeach()

# The installed header layout, laid out in the build tree first (cmake/stage_headers.cmake):
# the umbrella header include/dbfkit/dbfkit.h names the public headers; dbfkit/version.h is
# written by the top CMakeLists.txt.
set(DBFKIT_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
add_custom_target(dbfkit_headers ALL
  COMMAND ${CMAKE_COMMAND} -DUMBRELLA=${PROJECT_SOURCE_DIR}/include/dbfkit/dbfkit.h
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src -DGENERATED_DIR=${DBFKIT_GENERATED_DIR}/dbfkit
          -DSTAGE_DIR=${DBFKIT_INCLUDE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/stage_headers.cmake
  VERBATIM)

function(dbfkit_usage_requirements target)
  add_dependencies(${target} dbfkit_headers)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${DBFKIT_INCLUDE_DIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

set(dbfkit_exports ${PROJECT_SOURCE_DIR}/cmake/dbfkit.map)
add_library(dbfkit SHARED ${dbf_objects})
add_library(dbfkit::dbfkit ALIAS dbfkit)
dbfkit_usage_requirements(dbfkit)
set_target_properties(dbfkit PROPERTIES VERSION ${PROJECT_VERSION}
                                        SOVERSION ${PROJECT_VERSION_MAJOR}
                                        LINK_DEPENDS ${dbfkit_exports})
# ICU stays behind the library: no public header includes it.
target_link_libraries(dbfkit PUBLIC Threads::Threads PRIVATE ICU::uc ICU::i18n ICU::data)
target_link_options(dbfkit PRIVATE "LINKER:--version-script=${dbfkit_exports}")
# Every symbol the library uses is resolved when it is linked, not first in a caller's program
# (the sanitizers' run-time libraries are the caller's to bring).
if(NOT DBF_SANITIZE)
  target_link_options(dbfkit PRIVATE "LINKER:--no-undefined")
endif()
install(TARGETS dbfkit EXPORT dbfkitTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

if(DBF_BUILD_STATIC_LIB)
  add_library(dbfkit_static STATIC ${dbf_objects})
  add_library(dbfkit::dbfkit_static ALIAS dbfkit_static)
  dbfkit_usage_requirements(dbfkit_static)
  set_target_properties(dbfkit_static PROPERTIES OUTPUT_NAME dbfkit EXPORT_NAME dbfkit_static)
  target_link_libraries(dbfkit_static PUBLIC Threads::Threads ICU::uc ICU::i18n ICU::data)
  install(TARGETS dbfkit_static EXPORT dbfkitStaticTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT dbfkitStaticTargets NAMESPACE dbfkit::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dbfkit)
endif()

install(DIRECTORY ${DBFKIT_INCLUDE_DIR}/dbfkit DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(dbfkit): the targets, their dependencies, and the version (a caller asking for
# 0.x takes any 0.y).
install(EXPORT dbfkitTargets NAMESPACE dbfkit:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dbfkit)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dbfkitConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/dbfkitConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dbfkit)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dbfkitConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dbfkitConfig.cmake ${PROJECT_BINARY_DIR}/dbfkitConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dbfkit)

# pkg-config: the paths are taken from where dbfkit.pc lies, so the file holds wherever the
# tree is installed (cmake --install --prefix, the Debian package's /usr).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(DBFKIT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(DBFKIT_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(DBFKIT_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(DBFKIT_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(DBFKIT_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(DBFKIT_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# What linking the static library needs besides it (pkg-config --static); the shared library
# brings its own.
set(DBFKIT_PC_PRIVATE "")
if(DBF_BUILD_STATIC_LIB)
  set(DBFKIT_PC_PRIVATE "Requires.private: icu-uc icu-i18n\nLibs.private: -pthread\n")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/dbfkit.pc.in ${PROJECT_BINARY_DIR}/dbfkit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dbfkit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# API documentation of the public headers (`cmake --build build --target docs`), when Doxygen is
# there. The headers' comments are plain // comments; a filter (cmake/doxygen_comments.sed) hands
# them to Doxygen as its own.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(DOXYGEN_PROJECT_NAME dbfkit)
  set(DOXYGEN_PROJECT_NUMBER ${PROJECT_VERSION})
  set(DOXYGEN_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/docs)
  set(DOXYGEN_STRIP_FROM_PATH ${DBFKIT_INCLUDE_DIR})
  set(DOXYGEN_STRIP_FROM_INC_PATH ${DBFKIT_INCLUDE_DIR})
  set(DOXYGEN_RECURSIVE YES)
  set(DOXYGEN_FILE_PATTERNS *.h)
  set(DOXYGEN_EXTRACT_ALL YES)
  set(DOXYGEN_JAVADOC_AUTOBRIEF YES)
  set(DOXYGEN_GENERATE_LATEX NO)
  set(DOXYGEN_WARN_IF_UNDOCUMENTED NO)
  set(DOXYGEN_INPUT_FILTER "sed -f ${PROJECT_SOURCE_DIR}/cmake/doxygen_comments.sed")
  doxygen_add_docs(docs ${DBFKIT_INCLUDE_DIR}/dbfkit
                   COMMENT "API documentation of the public headers")
  add_dependencies(docs dbfkit_headers)
endif()
