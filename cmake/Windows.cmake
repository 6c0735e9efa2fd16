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
target_link_options(codbarras_options INTERFACE -static $<$<CONFIG:Release>:-s>)
target_compile_definitions(codbarras_options INTERFACE UNICODE _UNICODE)

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/libmariadb.dll
    COMMAND ${CMAKE_COMMAND} -E copy ${CODBARRAS_MARIADB_DIR}/bin/libmariadb.dll
        ${CMAKE_BINARY_DIR}/bin/libmariadb.dll
    DEPENDS ${CODBARRAS_MARIADB_DIR}/bin/libmariadb.dll)
add_custom_target(client_library ALL DEPENDS ${CMAKE_BINARY_DIR}/bin/libmariadb.dll)

# The version resource (win/version.rc.in) of `file_name` at `version`: `out` names the .rc
# file made, to compile on its own or to include in another.
enable_language(RC)
function(codbarras_version_resource out file_name version)
    set(CODBARRAS_RC_VERSION ${version})
    string(REPLACE "." "," CODBARRAS_RC_VERSION_COMMAS "${version}.0")
    set(CODBARRAS_RC_FILE_NAME ${file_name})
    set(CODBARRAS_RC_DESCRIPTION "${PROJECT_DESCRIPTION}")
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${file_name}-${version}.version.rc")
    configure_file(${PROJECT_SOURCE_DIR}/win/version.rc.in ${rc} @ONLY)
    set(${out} ${rc} PARENT_SCOPE)
endfunction()
# An executable at a version other than the project's prints it for --version too: its own
# copy of headless/Version.cpp takes the place of codbarras_version's.
function(codbarras_program_version target version)
    if(NOT version STREQUAL PROJECT_VERSION)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/headless/Version.cpp)
        target_compile_definitions(${target} PRIVATE CODBARRAS_VERSION="${version}")
    endif()
endfunction()

add_subdirectory(osutils)
add_subdirectory(barcode)
add_subdirectory(db)
add_subdirectory(fill)
add_subdirectory(headless)
add_subdirectory(console)
add_subdirectory(win)

# The plain client that bench/wine-waits.py times the program against: bench/floor.cpp on the
# same libmariadb.dll with the library's blocking calls, linked to the DLL itself. Not shipped.
add_executable(bench_floor bench/floor.cpp)
target_include_directories(bench_floor PRIVATE ${MariaDB_INCLUDE_DIRS})
target_link_libraries(bench_floor PRIVATE codbarras_options
    ${CODBARRAS_MARIADB_DIR}/bin/libmariadb.dll)
add_dependencies(bench_floor client_library)

# The core's tests for Windows, run under Wine from the Linux build's ctest (tests/wine/):
# the portable unit tests as they are, and the system's own part. GoogleTest is built from
# Debian's source of it (package googletest).
if(CODBARRAS_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_executable(windows_unit_tests
        tests/unit/CheckDigitTest.cpp
        tests/unit/CommandLineTest.cpp
        tests/unit/DatabaseRulesTest.cpp
        tests/windows/ConsoleOutputWindowsTest.cpp
        tests/windows/FilePermissionsWindowsTest.cpp
        tests/windows/SettingsFileWindowsTest.cpp
        tests/windows/SocketWaitWindowsTest.cpp)
    target_link_libraries(windows_unit_tests PRIVATE codbarras_headless gtest_main)
    target_include_directories(windows_unit_tests PRIVATE ${PROJECT_SOURCE_DIR})

    # What Windows reads of a file's version resource, for the upgrade tests.
    add_executable(fileversion tests/wine/FileVersionProbe.cpp)
    target_compile_definitions(fileversion PRIVATE UNICODE _UNICODE)
    target_link_libraries(fileversion PRIVATE codbarras_options version)
    target_link_options(fileversion PRIVATE -municode)

    # A DLL that leaves a marker file when loaded, planted as a login plugin by the Wine
    # tests. Outside bin/, so the programs there never find it by themselves.
    enable_language(C)
    add_library(plugin_marker SHARED tests/support/PluginMarker.c)
    set_target_properties(plugin_marker PROPERTIES PREFIX "" OUTPUT_NAME auth_gssapi_client
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-plugins)
    target_link_options(plugin_marker PRIVATE -static-libgcc)
endif()

# The package: codbarras-VERSION-x64.msi and a zip of the same files, made by the target
# windows_package (tools/windows.sh builds it). Only the executables and libmariadb.dll: mingw's
# runtime is linked in. The window, its shortcut and its icon come with win/.
#
# Every version of the package has this upgrade code, 1.0.0's too: a newer package finds an
# installed older one by it and replaces it (packaging/windows/codbarras.wxs.in).
set(CODBARRAS_UPGRADE_CODE 43cc049b-97ab-4254-8a32-c87d002dfe25)
# wixl takes file names relative to the folder it runs in.
configure_file(app/resources/icons/codbarras.ico ${CMAKE_BINARY_DIR}/codbarras.ico COPYONLY)
find_program(CODBARRAS_WIXL wixl)
find_program(CODBARRAS_MSIBUILD msibuild)
find_program(CODBARRAS_ZIP zip)
# The settings folder's own permissions (Administrators and SYSTEM full control, Users read)
# are an MsiLockPermissionsEx row, which wixl has no element for: msibuild adds the table to
# the package wixl made. Windows Installer 5 applies it when it creates the folder.
set(lock_permissions ${PROJECT_SOURCE_DIR}/packaging/windows/MsiLockPermissionsEx.idt)

# The MSI and the zip of `version` in `folder` (under the build folder), of the files in
# `bin` (a folder of the build, named relative to it), made by the targets `targets`.
# UPGRADE ON gives it the major upgrade; OFF packs it as 1.0.0 was, for the upgrade tests.
function(codbarras_windows_package folder version bin upgrade)
    set(targets ${ARGN})
    set(package_name codbarras-${version}-x64)
    set(out ${CMAKE_BINARY_DIR}/${folder})
    set(CODBARRAS_MSI_VERSION ${version})
    set(CODBARRAS_MSI_BIN ${bin})
    set(package_files ${CMAKE_BINARY_DIR}/${bin}/codbarras.com
        ${CMAKE_BINARY_DIR}/${bin}/libmariadb.dll)
    set(CODBARRAS_MSI_ICON "")
    set(CODBARRAS_MSI_WINDOW "")
    set(CODBARRAS_MSI_WINDOW_REF "")
    set(CODBARRAS_MSI_SHORTCUT "")
    if(TARGET codbarras)
        list(APPEND package_files ${CMAKE_BINARY_DIR}/${bin}/codbarras.exe)
        set(CODBARRAS_MSI_ICON
            "    <Icon Id=\"codbarras.ico\" SourceFile=\"codbarras.ico\"/>\n    <Property Id=\"ARPPRODUCTICON\" Value=\"codbarras.ico\"/>")
        set(CODBARRAS_MSI_WINDOW
            "          <Component Id=\"Window\" Guid=\"96966fa1-f90a-424d-a896-d3b53e51dc44\" Win64=\"yes\">\n            <File Id=\"codbarras.exe\" Name=\"codbarras.exe\" Source=\"${bin}/codbarras.exe\" KeyPath=\"yes\"/>\n          </Component>")
        set(CODBARRAS_MSI_WINDOW_REF "      <ComponentRef Id=\"Window\"/>\n      <ComponentRef Id=\"Shortcut\"/>")
        set(CODBARRAS_MSI_SHORTCUT
            "      <Directory Id=\"ProgramMenuFolder\">\n        <Component Id=\"Shortcut\" Guid=\"6cb2d9b3-32fb-4f6a-8cb3-20152121ec1a\" Win64=\"yes\">\n          <Shortcut Id=\"StartMenuShortcut\" Name=\"codbarras\" Description=\"${PROJECT_DESCRIPTION}\"\n                    Target=\"[INSTALLDIR]codbarras.exe\" WorkingDirectory=\"SETTINGSDIR\"/>\n          <RegistryValue Root=\"HKLM\" Key=\"Software\\codbarras\" Name=\"Shortcut\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>\n        </Component>\n      </Directory>")
    endif()
    set(wxs ${out}/codbarras.wxs)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/codbarras.wxs.in ${wxs} @ONLY)
    set(tables -i ${lock_permissions})
    set(depends ${wxs} ${lock_permissions} ${targets})
    if(upgrade)
        # The Upgrade table's rows: OLDERFOUND any version up to this one, itself included
        # (513: migrate the features, VersionMax inclusive), so a package rebuilt at the same
        # version replaces the installed one too; NEWERFOUND any newer one, detected only (2).
        string(TOUPPER "{${CODBARRAS_UPGRADE_CODE}}" CODBARRAS_UPGRADE_GUID)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/Upgrade.idt.in ${out}/Upgrade.idt
            @ONLY)
        list(APPEND tables -i ${out}/Upgrade.idt)
        list(APPEND depends ${out}/Upgrade.idt)
    else()
        file(READ ${wxs} text)
        string(REGEX REPLACE "<!-- upgrade -->.*<!-- end of upgrade -->" "" text "${text}")
        file(WRITE ${wxs} "${text}")
    endif()
    file(RELATIVE_PATH msi ${CMAKE_BINARY_DIR} ${out}/${package_name}.msi)
    add_custom_command(OUTPUT ${out}/${package_name}.msi ${out}/${package_name}.zip
        COMMAND ${CODBARRAS_WIXL} --arch x64 -o ${msi} ${wxs}
        COMMAND ${CODBARRAS_MSIBUILD} ${msi} ${tables}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${out}/zip ${out}/${package_name}.zip
        COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/zip/codbarras
        COMMAND ${CMAKE_COMMAND} -E copy ${package_files} ${out}/zip/codbarras/
        COMMAND cd ${out}/zip && ${CODBARRAS_ZIP} -q -r -X ../${package_name}.zip codbarras
        DEPENDS ${depends}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        VERBATIM)
endfunction()

set(package_targets codbarras_console client_library)
if(TARGET codbarras)
    list(APPEND package_targets codbarras)
endif()
codbarras_windows_package(. ${PROJECT_VERSION} bin ON ${package_targets})
add_custom_target(windows_package DEPENDS ${CMAKE_BINARY_DIR}/codbarras-${PROJECT_VERSION}-x64.msi)

# The upgrade tests' packages (tests/wine/), made by the target windows_test_packages under
# upgrade-test/: first/, this build's files packed as 1.0.0 was, without the major upgrade;
# next/, the programs linked again at the next version (the same objects, another version
# resource and Version.cpp) and packed as a release of that version is.
if(CODBARRAS_TESTS)
    math(EXPR next_patch "${PROJECT_VERSION_PATCH} + 1")
    set(next_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${next_patch})
    set(next_bin upgrade-test/next/bin)
    codbarras_console_program(codbarras_console_next ${next_version}
        ${CMAKE_BINARY_DIR}/${next_bin})
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${next_bin}/libmariadb.dll
        COMMAND ${CMAKE_COMMAND} -E copy ${CODBARRAS_MARIADB_DIR}/bin/libmariadb.dll
            ${CMAKE_BINARY_DIR}/${next_bin}/libmariadb.dll
        DEPENDS ${CODBARRAS_MARIADB_DIR}/bin/libmariadb.dll)
    add_custom_target(client_library_next DEPENDS ${CMAKE_BINARY_DIR}/${next_bin}/libmariadb.dll)
    set(next_targets codbarras_console_next client_library_next)
    if(TARGET codbarras)
        codbarras_window_program(codbarras_next ${next_version} ${CMAKE_BINARY_DIR}/${next_bin})
        list(APPEND next_targets codbarras_next)
    endif()
    codbarras_windows_package(upgrade-test/first ${PROJECT_VERSION} bin OFF ${package_targets})
    codbarras_windows_package(upgrade-test/next ${next_version} ${next_bin} ON ${next_targets})
    add_custom_target(windows_test_packages DEPENDS
        ${CMAKE_BINARY_DIR}/upgrade-test/first/codbarras-${PROJECT_VERSION}-x64.msi
        ${CMAKE_BINARY_DIR}/upgrade-test/next/codbarras-${next_version}-x64.msi)
endif()
