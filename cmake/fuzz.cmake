# bh_fuzz_target(<name> SOURCES <files...> LIBS <libs...>): a fuzz entry (-DBH_FUZZ=ON). Under clang
# (configure without BH_SANITIZE; the target brings its own sanitizers) a libFuzzer target; under
# g++ a driver that replays the files named on its command line. The decoders are compiled into
# it so that the fuzzer's coverage sees them.
function(bh_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_compile_definitions(${name} PRIVATE BH_FUZZ_REPLAY)
  endif()
endfunction()
