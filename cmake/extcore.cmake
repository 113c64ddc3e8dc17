# extcore: the extension core and the storage wrappers, shared by the three programs.
file(GLOB_RECURSE EXTCORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/core/*.cpp
  ${CMAKE_SOURCE_DIR}/wrappers/*.cpp)
add_library(extcore STATIC ${EXTCORE_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(extcore PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(extcore PUBLIC platform CIFS SQLite::SQLite3 OpenSSL::Crypto PkgConfig::ICU)
