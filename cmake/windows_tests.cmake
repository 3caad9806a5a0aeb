# The Windows programs under Wine, as tests of the Linux build (label windows).
#
#   cmake -S . -B build -DSNP_WINDOWS_BUILD_DIR=build-windows
#
# names a Windows build (scripts/build-windows; relative to the source tree).  Its programs then
# run in a private Wine prefix, DIR/wineprefix, which the test windows.prefix prepares and
# windows.prefix_stop ends (a CTest fixture, so that `ctest -L windows` or a single test brings
# them along):
#   windows.imports      the programs import only DLLs every Windows has
#   windows.platform     the Win32 platform layer's checks (tests/windows/platform_check.cpp)
#   windows.wine         what a Windows program meets under Wine (tests/windows/wine_test.cpp),
#                        and the Windows programs' results next to the Linux programs' for the
#                        same upload, configuration and database (same_results_test.cpp)
#   windows.e2e.SUITE    end-to-end suites of e2e_tests with the Windows programs in place of the
#                        Linux ones (SNP_WINDOWS_PROGRAMS, tests/support/wine.h)
# Without SNP_WINDOWS_BUILD_DIR none of these tests exist; wine_tests is built all the same.

add_executable(wine_tests
  ${PROJECT_SOURCE_DIR}/tests/windows/same_results_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/windows/wine_test.cpp
)
# The conversion runs of the end-to-end tests (tests/e2e/conversion_run.h).
target_include_directories(wine_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
target_link_libraries(wine_tests PRIVATE test_support GTest::gtest_main project_warnings)
add_dependencies(wine_tests tdslite snp72k2zeiimp snp72k2zeiimp-config)

set(SNP_WINDOWS_BUILD_DIR "" CACHE PATH
    "Windows build (scripts/build-windows) whose programs the windows tests run under Wine")
if(NOT SNP_WINDOWS_BUILD_DIR)
  return()
endif()
get_filename_component(snp_windows_dir "${SNP_WINDOWS_BUILD_DIR}" ABSOLUTE
                       BASE_DIR "${PROJECT_SOURCE_DIR}")
set(snp_wine_prefix "${snp_windows_dir}/wineprefix")
set(snp_windows_environment
    "SNP_WINDOWS_PROGRAMS=${snp_windows_dir}" "SNP_WINEPREFIX=${snp_wine_prefix}")

add_test(NAME windows.prefix
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/wine_prefix.sh start ${snp_wine_prefix})
set_tests_properties(windows.prefix PROPERTIES FIXTURES_SETUP wine LABELS windows TIMEOUT 300)
add_test(NAME windows.prefix_stop
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/wine_prefix.sh stop ${snp_wine_prefix})
set_tests_properties(windows.prefix_stop PROPERTIES FIXTURES_CLEANUP wine LABELS windows)

add_test(NAME windows.imports
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/check_imports.sh
          ${snp_windows_dir}/snp72k2zeiimp.exe ${snp_windows_dir}/snp72k2zeiimp-config.exe)
set_tests_properties(windows.imports PROPERTIES LABELS windows)

add_test(NAME windows.platform
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/wine_prefix.sh run ${snp_wine_prefix}
          ${snp_windows_dir}/platform_check.exe)
set_tests_properties(windows.platform PROPERTIES FIXTURES_REQUIRED wine LABELS windows TIMEOUT 60)

add_test(NAME windows.wine COMMAND wine_tests)
set_tests_properties(windows.wine PROPERTIES
  ENVIRONMENT "${snp_windows_environment}" FIXTURES_REQUIRED wine LABELS windows TIMEOUT 300)

# Every end-to-end suite that runs the programs (BadgeCursor and Connection test the database
# layer inside the test process), with the Windows programs.  Left out are the cases that test
# what only Linux has, or what Wine cannot show:
set(snp_linux_only
  # A full disk made with prlimit --fsize: SIGXFSZ ends Wine whatever the Windows program does,
  # and Wine cannot open /dev/full as a file.
  ConverterRun.WriteErrorStopsTheRunAndLeavesTheRest
  UnattendedRun.FullDiskLeavesOnlyWholeLinesAndTheRest
  # Mode 0600 and the owner of the written configuration file: Windows has neither (the file
  # takes its folder's permissions; --owner is refused, see windows.wine's LinuxAndWindows).
  ConfigTool.WriteThenCheckThenConnect
  ConfigTool.WriteGivesTheFileToItsOwnerAndKeepsAnExistingOnes
  # A device (/dev/zero) as configuration file: a Linux device that Wine shows as a file.
  ConfigTool.CheckRefusesWhatIsNoConfigurationFile
  # Values typed in the Linux locale's encoding, and FreeTDS taking its character set from the
  # Linux locale: under Wine the program's text is in its ANSI code page, whatever LC_ALL says.
  ConfigTool.ValuesTypedInTheLocalesEncodingAreStoredInCodePage1252
  ClientTexts.OutputAndLogDoNotDependOnTheCallersLocale
)
list(JOIN snp_linux_only ":" snp_linux_only_filter)
foreach(suite IN ITEMS
    ClientTexts
    ConfigTool
    ConversionDroppedConnection
    ConversionMatrix
    ConversionMends
    ConversionOutput
    ConversionPaths
    ConverterCommandLine
    ConverterRun
    StartUpAgainstServer
    UnattendedRun
  )
  add_test(NAME windows.e2e.${suite}
           COMMAND e2e_tests "--gtest_filter=${suite}.*:-${snp_linux_only_filter}")
  set_tests_properties(windows.e2e.${suite} PROPERTIES
    ENVIRONMENT "${snp_windows_environment}" FIXTURES_REQUIRED wine LABELS windows TIMEOUT 600)
endforeach()
