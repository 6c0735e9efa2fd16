# The Windows build (the top-level CMakeLists.txt includes this when WIN32 is set), made by
# tools/windows.sh. CODBARRAS_MARIADB_DIR is the MariaDB Connector/C that it built: the
# headers in include/, libmariadb.dll in bin/.
#
# Every executable goes to bin/, beside a copy of libmariadb.dll, as they are installed: the
# program loads the library from its own folder only. A further Windows target is a folder
# with its own CMakeLists.txt, added with add_subdirectory() below; it links
# codbarras_headless (or codbarras_fill), and through it codbarras_options, which links
# mingw's runtime statically. What is shipped is listed in packaging/windows/.
set(CODBARRAS_MARIADB_DIR "" CACHE PATH "MariaDB Connector/C built for Windows")
if(NOT EXISTS "${CODBARRAS_MARIADB_DIR}/include/mysql.h")
    message(FATAL_ERROR "CODBARRAS_MARIADB_DIR (${CODBARRAS_MARIADB_DIR}) has no include/mysql.h: "
        "build with tools/windows.sh")
endif()
set(MariaDB_INCLUDE_DIRS "${CODBARRAS_MARIADB_DIR}/include")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# mingw's C and C++ runtime and its threads linked in: nothing of the compiler ships.
target_link_options(codbarras_options INTERFACE -static)
target_compile_definitions(codbarras_options INTERFACE UNICODE _UNICODE)

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/libmariadb.dll
    COMMAND ${CMAKE_COMMAND} -E copy ${CODBARRAS_MARIADB_DIR}/bin/libmariadb.dll
        ${CMAKE_BINARY_DIR}/bin/libmariadb.dll
    DEPENDS ${CODBARRAS_MARIADB_DIR}/bin/libmariadb.dll)
add_custom_target(client_library ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/libmariadb.dll)

add_subdirectory(osutils)
add_subdirectory(barcode)
add_subdirectory(db)
add_subdirectory(fill)
add_subdirectory(headless)
add_subdirectory(console)
add_subdirectory(win)
