# Dependencies of the native Windows build (MSVC), installed by vcpkg from vcpkg.json.
# Not run on the Linux build machines: see README, "Building on Windows".
find_package(Boost 1.81 REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)
target_link_libraries(vyrel_dependencies INTERFACE Boost::headers nlohmann_json::nlohmann_json)

# qrcodegen and libplist: the ports' headers and libraries found by name, so that neither the
# ports' CMake package names nor their include layout need to be exactly one thing.
find_path(QRCODEGEN_INCLUDE_DIR NAMES qrcodegen.hpp PATH_SUFFIXES qrcodegen nayuki-qr-code-generator REQUIRED)
find_library(QRCODEGEN_LIBRARY NAMES qrcodegencpp qrcodegen-cpp qrcodegen nayuki-qr-code-generator REQUIRED)
find_path(PLIST_INCLUDE_DIR NAMES plist/plist.h REQUIRED)
find_library(PLIST_LIBRARY NAMES plist-2.0 libplist-2.0 plist libplist REQUIRED)
target_include_directories(vyrel_dependencies INTERFACE ${QRCODEGEN_INCLUDE_DIR} ${PLIST_INCLUDE_DIR})
target_link_libraries(vyrel_dependencies INTERFACE ${QRCODEGEN_LIBRARY} ${PLIST_LIBRARY})
