# CIFS: the framework (sockets, NetBIOS, SMB1 engine and file access, DCE/RPC).
# It links only platform_base and system libraries.
file(GLOB_RECURSE CIFS_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/net/*.cpp
  ${CMAKE_SOURCE_DIR}/netbios/*.cpp
  ${CMAKE_SOURCE_DIR}/smb/*.cpp
  ${CMAKE_SOURCE_DIR}/rpc/*.cpp)
# The scanner command line's entry point is its own program.
list(FILTER CIFS_SOURCES EXCLUDE REGEX "/netbios/nbtscan/main\\.cpp$")
add_library(CIFS SHARED ${CIFS_SOURCES})
target_include_directories(CIFS PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(CIFS PUBLIC platform_base)
# A shared library must not lean on symbols from layers above it.
target_link_options(CIFS PRIVATE -Wl,--no-undefined)

# The NetBIOS scanner command line.
add_executable(nbtscan ${CMAKE_SOURCE_DIR}/netbios/nbtscan/main.cpp)
target_link_libraries(nbtscan PRIVATE CIFS)

# bh_fuzz_target(<name> <sources...> LIBS <libs...>): a fuzz entry (-DBH_FUZZ=ON). Under clang
# (configure without BH_SANITIZE; the target brings its own sanitizers) it is a libFuzzer
# target; under g++ a driver that replays the files and folders named on its command line
# (fuzz/FuzzReplay.hpp).
function(bh_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_compile_definitions(${name} PRIVATE BH_FUZZ_REPLAY)
  endif()
endfunction()

# The scanner's decoders, compiled into their entry so that the fuzzer's coverage sees them.
if(BH_FUZZ)
  file(GLOB NBTSCAN_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/netbios/nbtscan/*.cpp)
  list(FILTER NBTSCAN_FUZZ_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  bh_fuzz_target(nbtscan_fuzz ${CMAKE_SOURCE_DIR}/fuzz/nbtscan_fuzz.cpp ${NBTSCAN_FUZZ_SOURCES} LIBS platform_base)
endif()
