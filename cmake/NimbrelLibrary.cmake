# One static library per source folder; the folder's .cpp files are picked up by glob so that
# adding a unit never touches shared build files. Dependencies name the folders below it.
function(nimbrel_library name)
    cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    if(sources)
        add_library(nimbrel_${name} STATIC ${sources})
        target_include_directories(nimbrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(nimbrel_${name} PUBLIC ${ARG_DEPS})
    else()
        add_library(nimbrel_${name} INTERFACE)
        target_include_directories(nimbrel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
        target_link_libraries(nimbrel_${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()

# A test executable per tests/ folder, every .cpp in it, discovered case by case by CTest.
function(nimbrel_unit_tests name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name}_tests ${sources})
    # The test files of a folder are compiled a few at a time in one translation unit: most of a
    # test file's compile time is the test framework's headers, which are then parsed once per batch.
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} nimbrel_testsupport GTest::gtest
                                                GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
