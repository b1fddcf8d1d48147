# `cmake --install`: the ostrel program, the libraries with their headers, a CMake package
# (find_package(Ostrel) gives Ostrel::ostrel) and a pkg-config file (ostrel.pc).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_ostrel_libs ostrel_view ostrel_fleet ostrel_web ostrel_run ostrel_pumps ostrel_autosampler ostrel_uv ostrel_layouts
                 ostrel_bus ostrel_host ostrel_catalogue ostrel_platform)
# The headers are C++20: a program that links the library builds as C++20 too.
target_compile_features(ostrel INTERFACE cxx_std_20)
target_compile_features(ostrel_sim INTERFACE cxx_std_20)
install(TARGETS ostrel ostrel_sim ${_ostrel_libs}
        EXPORT OstrelTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ostrel_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The public headers: every header of src/ but a layer's internal ones, which are named *_impl.h
# and included only by that layer's sources (and its tests, from the source tree).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ostrel
        FILES_MATCHING PATTERN "*.h"
        PATTERN "*_impl.h" EXCLUDE)

set(_ostrel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)
install(EXPORT OstrelTargets NAMESPACE Ostrel:: DESTINATION ${_ostrel_cmake_dir})
file(WRITE ${PROJECT_BINARY_DIR}/OstrelConfig.cmake.in [=[
@PACKAGE_INIT@
include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(nlohmann_json 3)
include("${CMAKE_CURRENT_LIST_DIR}/OstrelTargets.cmake")
check_required_components(Ostrel)
]=])
configure_package_config_file(${PROJECT_BINARY_DIR}/OstrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
                              INSTALL_DESTINATION ${_ostrel_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OstrelConfig.cmake ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
        DESTINATION ${_ostrel_cmake_dir})

# Static libraries: every one on the link line, dependents first.
set(_ostrel_pc_libs "")
foreach(_lib IN LISTS _ostrel_libs)
  string(APPEND _ostrel_pc_libs " -l${_lib}")
endforeach()
# The prefix relative to the file, so that the package works wherever it is installed.
set(_ostrel_pc_up "/..")
string(REGEX MATCHALL "[^/]+" _ostrel_libdir_parts "${CMAKE_INSTALL_LIBDIR}")
foreach(_part IN LISTS _ostrel_libdir_parts)
  string(APPEND _ostrel_pc_up "/..")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/ostrel.pc
"prefix=\${pcfiledir}${_ostrel_pc_up}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ostrel
Description: Control of Ostrel LC pumps, autosamplers and UV detectors over the TALBUS
Version: ${PROJECT_VERSION}
Requires: nlohmann_json
Cflags: -I\${includedir}/ostrel -std=c++20
Libs: -L\${libdir}${_ostrel_pc_libs} -lcpp-httplib -lmosquitto -pthread
")
install(FILES ${PROJECT_BINARY_DIR}/ostrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A program built against the installed package, in a temporary prefix.
if(OSTREL_BUILD_TESTS AND NOT OSTREL_FUZZ)
  add_test(NAME InstallTest.AProgramBuildsAgainstTheInstalledPackage
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/install
                   -DCXX=${CMAKE_CXX_COMPILER} "-DSANITIZE=${OSTREL_SANITIZE}"
                   -P ${PROJECT_SOURCE_DIR}/tests/install/run_install_test.cmake)
endif()
