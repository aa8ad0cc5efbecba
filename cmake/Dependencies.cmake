find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

# Standalone Asio is header-only; it needs no Boost. Its configuration decides
# on std::aligned_alloc from a libstdc++ macro that is only defined once a
# standard header came first, so files that include Asio first would allocate
# its recycled memory with operator new and the others with aligned_alloc, and
# free each other's blocks the other way. One choice for every file: operator
# new (frames and handlers need no more than its alignment).
add_library(kelvara_asio INTERFACE)
target_compile_definitions(kelvara_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
                                                  ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(kelvara_asio INTERFACE Threads::Threads)

pkg_check_modules(LIBLO REQUIRED IMPORTED_TARGET liblo)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
if(KELVARA_WINDOW)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
endif()
