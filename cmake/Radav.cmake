# Shared build settings for the project's own targets.

if(RADAV_SANITIZE)
  add_compile_options(-fsanitize=${RADAV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${RADAV_SANITIZE})
endif()

# Warnings for our code only (third-party headers come in as system includes).
function(radav_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Werror=return-type
    # g++ 12 reports overlapping copies inside its own inlined std::string code at -O2
    # (libstdc++'s operator+ on temporaries): false positives, not ours to mend.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# radav_library(name SOURCES ... DEPS ...): a static library with include/ as its public headers.
function(radav_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  radav_warnings(${name})
endfunction()

# radav_test(name SOURCES ... DEPS ...): a GoogleTest executable registered with CTest.
function(radav_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE RADAV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    RADAV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  radav_warnings(${name})
  # Discovered tests carry one label: a list would not survive the discovery script.
  list(GET ARG_LABELS -1 label)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${label}" TIMEOUT 300)
  if("threads" IN_LIST ARG_LABELS)
    # Tests of threaded code also run under ThreadSanitizer (the tsan preset builds only these).
    if(NOT TARGET radav_threaded_tests)
      add_custom_target(radav_threaded_tests)
    endif()
    add_dependencies(radav_threaded_tests ${name})
  endif()
endfunction()

# radav_bench(name SOURCES ... DEPS ...): a Google Benchmark executable (built, never run by CI).
function(radav_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  radav_warnings(${name})
endfunction()

# radav_area(name DEPS ... LUA_DEPS ...): the library of one subsystem folder under src/.
# Sources are every .cpp below the folder; the Lua bindings (*_lua.cpp) form a second library
# radav_<name>_lua, so the core of each subsystem builds and is tested without Lua.
# Headers are included by their path under src/, for example "core/Logger.h".
function(radav_area name)
  cmake_parse_arguments(ARG "" "" "DEPS;LUA_DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(core_sources "")
  set(lua_sources "")
  foreach(f IN LISTS all)
    if(f MATCHES "_lua\\.cpp$")
      list(APPEND lua_sources ${f})
    else()
      list(APPEND core_sources ${f})
    endif()
  endforeach()
  if(core_sources)
    add_library(radav_${name} STATIC ${core_sources})
    target_include_directories(radav_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(radav_${name} PUBLIC radav_engine ${ARG_DEPS})
    radav_warnings(radav_${name})
    # The subsystems call each other (the root object reaches all of them): the linker walks
    # the cycle of static libraries more than once.
    set_property(TARGET radav_${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  else()
    add_library(radav_${name} INTERFACE)
    target_include_directories(radav_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(radav_${name} INTERFACE radav_engine ${ARG_DEPS})
  endif()
  if(lua_sources)
    add_library(radav_${name}_lua STATIC ${lua_sources})
    target_link_libraries(radav_${name}_lua PUBLIC radav_${name} radav_lua ${ARG_LUA_DEPS})
    radav_warnings(radav_${name}_lua)
    set_property(TARGET radav_${name}_lua PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  endif()
endfunction()

# radav_test_dir(prefix DEPS ...): one test executable per *_test.cpp in this folder, named
# <prefix>_<file stem>. Files named *_mt_test.cpp test threaded code and carry the label
# "threads", so they also run under ThreadSanitizer. Dependencies that are not targets (yet)
# are skipped, so a folder can name the Lua bindings of an area before they exist.
function(radav_test_dir prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(deps "")
  foreach(d IN LISTS ARG_DEPS)
    if(TARGET ${d} OR NOT d MATCHES "^radav_")
      list(APPEND deps ${d})
    endif()
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    set(labels ${prefix})
    if(stem MATCHES "_mt$")
      list(APPEND labels threads)
    endif()
    radav_test(${prefix}_${stem} SOURCES ${t} ${helpers} DEPS ${deps} LABELS ${labels})
    target_include_directories(${prefix}_${stem} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  endforeach()
endfunction()
