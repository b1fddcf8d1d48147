# Installs the build into a temporary prefix, then configures, builds and runs a small program
# against it through find_package(Ostrel), and checks the pkg-config file and the program.
set(work ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${work})
set(prefix ${work}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "failed (${code}): ${ARGN}\n${out}\n${err}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/ostrel include/ostrel/platform/registry.h include/ostrel/pumps/ostrel_control_pump.h)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE pc ${prefix}/*/ostrel.pc)
file(GLOB_RECURSE config ${prefix}/*/OstrelConfig.cmake)
if(NOT pc OR NOT config)
  message(FATAL_ERROR "no pkg-config file or CMake package under ${prefix}")
endif()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DOSTREL_EXAMPLE=${SOURCE_DIR}/../../examples/library/run_pump_method.cpp
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${work}/build)
run(${work}/build/consumer)

# The same program through pkg-config, where it is there.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  get_filename_component(pcdir ${pc} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs ostrel RESULT_VARIABLE code OUTPUT_VARIABLE pcflags
                  ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "pkg-config ostrel: ${err}")
  endif()
  separate_arguments(pcflags UNIX_COMMAND "${pcflags}")
  separate_arguments(sanflags UNIX_COMMAND "${flags}")
  run(${CXX} ${sanflags} ${SOURCE_DIR}/consumer.cpp -o ${work}/consumer-pc ${pcflags})
  run(${work}/consumer-pc)
endif()
file(REMOVE_RECURSE ${work})
