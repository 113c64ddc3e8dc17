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

# Fuzz entry of the scanner's decoders (-DBH_FUZZ=ON; see cmake/fuzz.cmake).
if(BH_FUZZ)
  file(GLOB NBTSCAN_FUZZ_SOURCES ${CMAKE_SOURCE_DIR}/netbios/nbtscan/*.cpp)
  list(FILTER NBTSCAN_FUZZ_SOURCES EXCLUDE REGEX "/main\\.cpp$")
  bh_fuzz_target(nbtscan_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/nbtscan_fuzz.cpp ${NBTSCAN_FUZZ_SOURCES}
    LIBS platform_base)
endif()
