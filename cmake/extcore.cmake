# extcore: the extension core and the storage wrappers, shared by the three programs.
file(GLOB_RECURSE EXTCORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/core/*.cpp
  ${CMAKE_SOURCE_DIR}/wrappers/*.cpp)
add_library(extcore STATIC ${EXTCORE_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
target_include_directories(extcore PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(extcore PUBLIC platform CIFS SQLite::SQLite3 OpenSSL::Crypto PkgConfig::ICU)

# Transfers of the FTP family, WebDAV and the cloud services; XML of WebDAV answers.
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
target_link_libraries(extcore PUBLIC CURL::libcurl LibXml2::LibXml2)
# JSON of the cloud services' answers.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(extcore PUBLIC nlohmann_json::nlohmann_json)

# Image codecs, the movie reader and writer (H.264 through libx264) and the RAW converter.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
# giflib ships no pkg-config file.
find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIF_LIBRARY NAMES gif REQUIRED)
target_include_directories(extcore PUBLIC ${GIF_INCLUDE_DIR})
target_link_libraries(extcore PUBLIC PkgConfig::TURBOJPEG PkgConfig::PNG PkgConfig::FFMPEG PkgConfig::LIBRAW
  ${GIF_LIBRARY})

# Fuzz entry of the PROPFIND answer decoder (see bh_fuzz_target); the decoder sources are
# compiled into it so that the fuzzer's coverage sees them.
if(BH_FUZZ)
  bh_fuzz_target(webdav_propfind_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/webdav_propfind_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/wrappers/webdav/DavMultistatus.cpp ${CMAKE_SOURCE_DIR}/wrappers/webdav/DavPaths.cpp
    LIBS extcore)
endif()

# Fuzz entry of the cloud services' JSON decoders; the decoders are compiled into it for coverage.
if(BH_FUZZ)
  bh_fuzz_target(cloud_json_fuzz SOURCES ${CMAKE_SOURCE_DIR}/fuzz/cloud_json_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/wrappers/cloud/CloudJson.cpp
    ${CMAKE_SOURCE_DIR}/wrappers/cloud/dropbox/DropboxApi.cpp
    ${CMAKE_SOURCE_DIR}/wrappers/cloud/gdrive/DriveApi.cpp
    ${CMAKE_SOURCE_DIR}/wrappers/cloud/onedrive/GraphApi.cpp
    ${CMAKE_SOURCE_DIR}/wrappers/cloud/box/BoxApi.cpp
    LIBS extcore)
endif()
