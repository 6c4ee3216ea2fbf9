# Dependencies of the MinGW cross-build. Boost (Asio, Beast, URL) and nlohmann-json are header-only;
# their Debian packages' headers serve for Windows too. They are reached through a folder that
# holds nothing but links to them: adding /usr/include itself would bring in glibc's headers.
set(VYREL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${VYREL_HOST_HEADERS})
foreach(library boost nlohmann)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: install the Linux packages first (make deps)")
  endif()
  file(CREATE_LINK /usr/include/${library} ${VYREL_HOST_HEADERS}/${library} SYMBOLIC)
endforeach()
target_include_directories(vyrel_dependencies SYSTEM INTERFACE ${VYREL_HOST_HEADERS})

# Qt 6, qrcodegen and libplist built for MinGW from Debian's sources by scripts/windows-deps.sh
# (`make windows` runs it and passes its install prefixes here). Searched like the MinGW sysroot;
# Qt's build tools are the Linux Qt's.
set(VYREL_WINDOWS_DEPS "" CACHE STRING "Install prefixes of the MinGW builds of Qt, qrcodegen and libplist")
if(NOT VYREL_WINDOWS_DEPS)
  message(FATAL_ERROR "VYREL_WINDOWS_DEPS is empty: build with `make windows` (it runs scripts/windows-deps.sh)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${VYREL_WINDOWS_DEPS})
set(QT_HOST_PATH /usr CACHE PATH "The Linux Qt whose tools (moc, rcc, uic) the cross-build runs")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The Linux Qt's CMake files")

find_path(QRCODEGEN_INCLUDE_DIR NAMES qrcodegen.hpp PATH_SUFFIXES qrcodegen REQUIRED)
find_library(QRCODEGEN_LIBRARY NAMES libqrcodegencpp.a REQUIRED)
find_path(PLIST_INCLUDE_DIR NAMES plist/plist.h REQUIRED)
find_library(PLIST_LIBRARY NAMES libplist-2.0.a REQUIRED)
target_include_directories(vyrel_dependencies SYSTEM INTERFACE ${QRCODEGEN_INCLUDE_DIR} ${PLIST_INCLUDE_DIR})
target_link_libraries(vyrel_dependencies INTERFACE ${QRCODEGEN_LIBRARY} ${PLIST_LIBRARY})
