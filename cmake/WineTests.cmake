# The add-on's API-level suites as Windows programs, for ./zel cross-test to run under Wine: the
# same test sources as the Linux build's, over tests/support/win32 (a temporary registry through
# RegOverridePredefKey, the test resource modules built by windres, the loopback servers of the
# Linux side) and Google Test built for Windows. Built by the target wine_tests only.
if(NOT EXISTS ${ZEL_WIN32_DEPS}/.built-gtest)
  message(FATAL_ERROR "Google Test for Windows is missing: run scripts/cross-deps ${ZEL_WIN32_DEPS}")
endif()
set(wine_out ${CMAKE_BINARY_DIR}/tests)
add_custom_target(wine_tests)

# The test resource modules: the add-on's res/ with the test resources on top, and the table of
# broken string blocks and bitmaps that the Linux build compiles in, written out as a resource
# script by a program of the build machine.
set(testres_out ${CMAKE_BINARY_DIR}/generated/testresources)
file(GLOB_RECURSE testres_inputs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/testresources/res/*)
add_custom_command(
  OUTPUT ${testres_out}/zel_testresources.rc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${testres_out}
  COMMAND ${respack} --rc ${testres_out}/zel_testresources.rc
          --file TYPELIB=${res_out}/qndLumvexIE_tlb.tlb -D ACCOUNT_HOST=${ZEL_ACCOUNT_WEBSITE_HOST}
          ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR}/tests/support/testresources/res
  DEPENDS ${respack} ${res_inputs} ${testres_inputs} ${res_out}/qndLumvexIE_tlb.tlb
  COMMENT "Packing the test resources")
set(badres_tool ${CMAKE_BINARY_DIR}/tools/zel_badresources_rc)
add_custom_command(
  OUTPUT ${badres_tool}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tools
  COMMAND ${ZEL_BUILD_CXX} -std=c++20 -O1 -I ${CMAKE_SOURCE_DIR}/platform/include
          -o ${badres_tool} ${CMAKE_SOURCE_DIR}/tests/support/win32/BadResourcesRc.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/win32/BadResourcesRc.cpp
          ${CMAKE_SOURCE_DIR}/tests/support/testbadresources/BadResources.cpp
  COMMENT "Building the broken resources' writer for the build machine")
add_custom_command(
  OUTPUT ${testres_out}/zel_testbadresources.rc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${testres_out}
  COMMAND ${badres_tool} ${testres_out}/zel_testbadresources.rc
  DEPENDS ${badres_tool}
  COMMENT "Writing the broken resources")
foreach(m zel_testresources zel_testbadresources)
  # Resources only: no code, no entry point, as the Linux modules of the same names.
  add_library(${m} SHARED ${testres_out}/${m}.rc)
  set_target_properties(${m} PROPERTIES PREFIX "" LINKER_LANGUAGE C RUNTIME_OUTPUT_DIRECTORY
                                        ${wine_out} EXCLUDE_FROM_ALL ON)
  target_link_options(${m} PRIVATE -nostdlib -Wl,--entry=0 -s)
  add_dependencies(wine_tests ${m})
endforeach()

# Google Test and the suites' support.
add_library(zel_win32_gtest INTERFACE)
target_include_directories(zel_win32_gtest SYSTEM INTERFACE ${ZEL_WIN32_DEPS}/include)
target_link_libraries(zel_win32_gtest INTERFACE ${ZEL_WIN32_DEPS}/lib/libgmock.a
                                                ${ZEL_WIN32_DEPS}/lib/libgtest.a)
file(GLOB win32_testsupport_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/win32/*.cpp)
list(REMOVE_ITEM win32_testsupport_sources ${CMAKE_SOURCE_DIR}/tests/support/win32/BadResourcesRc.cpp)
# The support files that serve both builds.
foreach(f HttpMessages.cpp RegistryDump.cpp RegistryKeys.cpp Wait.cpp WireLog.cpp)
  list(APPEND win32_testsupport_sources ${CMAKE_SOURCE_DIR}/tests/support/${f})
endforeach()
add_library(zel_win32_testsupport STATIC EXCLUDE_FROM_ALL ${win32_testsupport_sources})
# The Windows side of the stand-in's test extensions comes first; "support/..." names tests/.
target_include_directories(zel_win32_testsupport BEFORE PUBLIC
                           ${CMAKE_SOURCE_DIR}/tests/support/win32/include ${CMAKE_SOURCE_DIR}/tests)
# The few POSIX calls of the suites (setenv, unsetenv, mkdtemp) over the C runtime's.
target_compile_options(zel_win32_testsupport PUBLIC
                       "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/win32/Posix.h")
target_link_libraries(zel_win32_testsupport PUBLIC zel_addon zel_win32_gtest ws2_32)

# zel_wine_suite(NAME FILE...): the program tests/test_NAME.exe of the test sources named
# (relative to tests/).
function(zel_wine_suite name)
  set(srcs)
  foreach(f ${ARGN})
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/tests/${f})
  endforeach()
  add_executable(test_${name} EXCLUDE_FROM_ALL ${srcs})
  set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${wine_out})
  target_link_libraries(test_${name} PRIVATE zel_win32_testsupport)
  # The programs run from the build tree: their sources are named by their Windows paths under
  # Wine's drive Z:, which maps the root of the Linux file system.
  target_compile_definitions(test_${name} PRIVATE ZEL_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}"
                                                  ZEL_BUILD_DIR="Z:${CMAKE_BINARY_DIR}")
  add_dependencies(wine_tests test_${name})
endfunction()

# The suites that need no browser engine. Left out: everything over Wine's mshtml, which needs
# Gecko; the stand-in's own parts (its database across processes, its module loader and named
# mutex, its certificate setting); and, not yet judged under Wine, the local-service client.
zel_wine_suite(platform_registry platform/registry/RegistryTest.cpp
               platform/registry/DpapiTest.cpp)
zel_wine_suite(platform_kernel platform/kernel/ResourceTest.cpp platform/kernel/ProfileTest.cpp)
zel_wine_suite(core core/StringsTest.cpp core/HelpersTest.cpp core/EscapeTest.cpp
               core/SystemTimeTest.cpp)
zel_wine_suite(rating rating/SiteRatingTest.cpp rating/RatingStorageTest.cpp)
zel_wine_suite(rules rules/SearchRulesTest.cpp)
zel_wine_suite(proto proto/BodyTest.cpp)
zel_wine_suite(platform_http platform/http/AsyncCallbackTest.cpp platform/http/FailureTest.cpp
               platform/http/RequestWireTest.cpp platform/http/ResponseTest.cpp
               platform/http/SyncAndAbortTest.cpp)
zel_wine_suite(net net/AccountTest.cpp net/BadReplyTest.cpp net/OwnerGoneTest.cpp
               net/PhishingTest.cpp net/ResponseTest.cpp net/StoreRatingsTest.cpp
               net/UpdateTest.cpp net/WireTest.cpp)
# The installer, in a prefix of its own.
zel_wine_suite(installer windows/InstallerTest.cpp)
