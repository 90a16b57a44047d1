# th_library(<folder> DEPS <targets...>): the library th_<folder> from every
# .cc file under src/<folder>, with src/ on the include path.
function(th_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cc)
  add_library(th_${folder} STATIC ${srcs})
  target_include_directories(th_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(th_${folder} PUBLIC ${ARG_DEPS})
endfunction()

# th_tests(<folder> DEPS <targets...>): one test binary <folder>_tests from
# every .cc under tests/<folder>, registered with ctest test by test.
# The binary runs with the project root as its working directory and knows
# the shared corpus through TH_CORPUS_DIR.
function(th_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cc)
  add_executable(${folder}_tests ${srcs})
  target_include_directories(${folder}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${folder}_tests PRIVATE
    TH_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus"
    TH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${folder}_tests WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
endfunction()
