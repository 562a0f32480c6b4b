# Every dependency is a Debian package; scripts/debian-packages.txt lists them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(LibXml2 REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

find_library(LOG4CPLUS_LIBRARY NAMES log4cplusU log4cplus REQUIRED)
find_path(LOG4CPLUS_INCLUDE_DIR log4cplus/logger.h REQUIRED)
add_library(Kx::log4cplus INTERFACE IMPORTED)
target_link_libraries(Kx::log4cplus INTERFACE ${LOG4CPLUS_LIBRARY})
target_include_directories(Kx::log4cplus INTERFACE ${LOG4CPLUS_INCLUDE_DIR})

find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
# Debian's cpp-httplib is a compiled library; its pkg-config file carries the
# feature macros it was built with (TLS, compression), which change the layout
# of its types, so every user of its header links this target.
pkg_check_modules(KX_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
find_package(nlohmann_json REQUIRED)

# What the plug-in's static library needs.
add_library(Kx::deps INTERFACE IMPORTED)
target_link_libraries(Kx::deps INTERFACE
  SQLite::SQLite3 OpenSSL::Crypto CURL::libcurl LibXml2::LibXml2
  Kx::log4cplus Threads::Threads ${CMAKE_DL_LIBS} resolv)
