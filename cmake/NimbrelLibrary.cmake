# One static library per source folder; the folder's .cpp files are picked up by glob so that
# adding a unit never touches shared build files. Dependencies name the folders below it.
#
# Each library has an include root of its own that holds nothing but its own folder (a link in the
# build tree, so that "logging/Logger.h" names src/logging/Logger.h): a file sees the headers of its
# own library and of the libraries that its library links, and an include across a forbidden arrow
# fails to compile. FACE names the folder to expose when it is not the source folder itself (the
# port shows its interface headers only); PRIVATE_DEPS are linked without being passed on.
function(nimbrel_library name)
    cmake_parse_arguments(ARG "" "FACE;SOURCES" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
    set(source_folder ${CMAKE_CURRENT_SOURCE_DIR})
    if(ARG_SOURCES)
        set(source_folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCES})
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source_folder}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${source_folder}/${excluded})
    endforeach()

    if(ARG_FACE)
        set(include_root ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FACE})
    else()
        set(include_root ${PROJECT_BINARY_DIR}/include/${name})
        file(MAKE_DIRECTORY ${include_root})
        file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${include_root}/${name} SYMBOLIC)
    endif()

    add_library(nimbrel_${name} STATIC ${sources})
    target_include_directories(nimbrel_${name} PUBLIC ${include_root})
    target_link_libraries(nimbrel_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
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
