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
