# kelvara_module(<name> [DEPS <targets...>])
#
# One folder, one area: every *.cpp in the calling folder except *_test.cpp and
# *_fuzz.cpp goes into the static library kelvara_<name>; every *_test.cpp goes
# into the GoogleTest executable <name>_tests, registered with CTest. Areas
# depend on each other by naming kelvara_<other> in DEPS.
function(kelvara_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(NOT src MATCHES "_fuzz\\.cpp$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  if(lib_sources)
    add_library(kelvara_${name} STATIC ${lib_sources})
    set(scope PUBLIC)
  else()
    add_library(kelvara_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(kelvara_${name} ${scope} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kelvara_${name} ${scope} ${ARG_DEPS})

  if(test_sources)
    add_executable(${name}_tests ${test_sources})
    target_link_libraries(${name}_tests PRIVATE kelvara_${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name}_tests PRIVATE KELVARA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${name}_tests COMMAND ${name}_tests)
    set_tests_properties(${name}_tests PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# kelvara_fuzz_target(<name> <source> [MAX_LEN <bytes>] DEPS <targets...>)
#
# A libFuzzer target, built only with KELVARA_FUZZ. It joins the `fuzzers`
# target and the manifest build-fuzz/fuzzers.txt, which scripts/fuzz.sh reads
# to run every target for its share of the fuzzing time. Its seeds, and every
# input that once made it fail, are committed in tests/fuzz/<name>/.
function(kelvara_fuzz_target name source)
  if(NOT KELVARA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MAX_LEN" "DEPS" ${ARGN})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 4096)
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KELVARA_FUZZERS ${name})
  set_property(GLOBAL PROPERTY KELVARA_FUZZER_MAX_LEN_${name} ${ARG_MAX_LEN})
endfunction()

# Writes the manifest of every fuzz target: "<name> <binary> <max_len>" lines.
function(kelvara_write_fuzz_manifest)
  if(NOT KELVARA_FUZZ)
    return()
  endif()
  get_property(fuzzers GLOBAL PROPERTY KELVARA_FUZZERS)
  set(lines "")
  foreach(name IN LISTS fuzzers)
    get_property(max_len GLOBAL PROPERTY KELVARA_FUZZER_MAX_LEN_${name})
    string(APPEND lines "${name} $<TARGET_FILE:${name}> ${max_len}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}")
  add_custom_target(fuzzers DEPENDS ${fuzzers})
endfunction()
