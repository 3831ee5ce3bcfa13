# Shared build settings for the project's own targets.

if(RADAV_SANITIZE)
  add_compile_options(-fsanitize=${RADAV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${RADAV_SANITIZE})
  # Compressed debug information: the sanitizer builds are large, their stack traces still read it.
  add_compile_options(-gz)
  add_link_options(-gz)
endif()

# Warnings for our code only (third-party headers come in as system includes).
function(radav_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough -Werror=return-type
    # g++ 12 reports overlapping copies inside its own inlined std::string code at -O2
    # (libstdc++'s operator+ on temporaries): false positives, not ours to mend.
    $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
endfunction()

# The kind of our own libraries: static in the release build; shared in the sanitizer builds
# (RADAV_SHARED_LIBS), so that the test executables do not each carry a copy of the code with its
# sanitizer data. A shared library is linked with --no-undefined: a dependency its link list
# misses, or one that runs against the layers, fails its own link.
function(radav_add_library name)
  if(RADAV_SHARED_LIBS)
    add_library(${name} SHARED ${ARGN})
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  else()
    add_library(${name} STATIC ${ARGN})
  endif()
endfunction()

# radav_library(name SOURCES ... DEPS ...): a library with include/ as its public headers.
function(radav_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  radav_add_library(${name} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  radav_warnings(${name})
endfunction()

# radav_test(name SOURCES ... DEPS ... [SERIAL]): a GoogleTest executable registered with CTest.
# SERIAL runs its tests with nothing beside them: for a measurement (a memory peak) that the
# machine's load would otherwise move.
function(radav_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE RADAV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    RADAV_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # Helpers shared by the test folders: "support/....h".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  radav_warnings(${name})
  # Discovered tests carry one label: a list would not survive the discovery script.
  list(GET ARG_LABELS -1 label)
  set(serial)
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${label}" TIMEOUT 300 ${serial})
  if("threads" IN_LIST ARG_LABELS)
    # Tests of threaded code also run under ThreadSanitizer (the tsan preset builds only these).
    if(NOT TARGET radav_threaded_tests)
      add_custom_target(radav_threaded_tests)
    endif()
    add_dependencies(radav_threaded_tests ${name})
  endif()
endfunction()

# radav_bench(name SOURCES ... DEPS ...): a Google Benchmark executable (built, never run by CI).
# Every benchmark is named bench_<folder>_<what> and belongs to the target radav_benchmarks.
function(radav_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT name MATCHES "^bench_[a-z0-9_]+$")
    message(FATAL_ERROR "benchmark ${name}: benchmark executables are named bench_<folder>_<what>")
  endif()
  if(NOT TARGET radav_benchmarks)
    add_custom_target(radav_benchmarks)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(radav_benchmarks ${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} radav_bench_support benchmark::benchmark benchmark::benchmark_main)
  radav_warnings(${name})
endfunction()

# radav_area(name DEPS ... LUA_DEPS ... [CALLS_BINDINGS]): the library of one subsystem folder
# under src/. Sources are every .cpp below the folder; the Lua bindings (*_lua.cpp) form a second
# library radav_<name>_lua, so the core of each subsystem builds and is tested without Lua.
# DEPS name only libraries of the area's own layer or below (docs/architecture.md, "Layer
# table"). The bindings stand on the area's library and LUA_DEPS; with CALLS_BINDINGS it is the
# other way round: the area's library calls its bindings (the root installs the binding list),
# and the bindings stand on LUA_DEPS alone.
# Headers are included by their path under src/, for example "core/Logger.h".
function(radav_area name)
  cmake_parse_arguments(ARG "CALLS_BINDINGS" "" "DEPS;LUA_DEPS" ${ARGN})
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
    radav_add_library(radav_${name} ${core_sources})
    target_include_directories(radav_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(radav_${name} PUBLIC radav_engine ${ARG_DEPS})
    radav_warnings(radav_${name})
  else()
    add_library(radav_${name} INTERFACE)
    target_include_directories(radav_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(radav_${name} INTERFACE radav_engine ${ARG_DEPS})
  endif()
  if(lua_sources)
    radav_add_library(radav_${name}_lua ${lua_sources})
    if(ARG_CALLS_BINDINGS)
      target_include_directories(radav_${name}_lua PUBLIC ${PROJECT_SOURCE_DIR}/src)
      target_link_libraries(radav_${name}_lua PUBLIC radav_engine radav_lua ${ARG_LUA_DEPS})
      target_link_libraries(radav_${name} PUBLIC radav_${name}_lua)
    else()
      target_link_libraries(radav_${name}_lua PUBLIC radav_${name} radav_lua ${ARG_LUA_DEPS})
    endif()
    radav_warnings(radav_${name}_lua)
  endif()
endfunction()

# radav_test_dir(prefix DEPS ... [HELPERS_FROM folder]): one test executable per *_test.cpp in
# this folder, named <prefix>_<file stem>. Files named *_mt_test.cpp test threaded code and carry
# the label "threads", so they also run under ThreadSanitizer. Dependencies that are not targets
# (yet) are skipped, so a folder can name the Lua bindings of an area before they exist.
# HELPERS_FROM: the tests also stand on another test folder's helpers (its headers and its
# support/*.cpp), as the root's tests of a subsystem do with that subsystem's test folder.
function(radav_test_dir prefix)
  cmake_parse_arguments(ARG "" "HELPERS_FROM" "DEPS" ${ARGN})
  set(deps "")
  foreach(d IN LISTS ARG_DEPS)
    if(TARGET ${d} OR NOT d MATCHES "^radav_")
      list(APPEND deps ${d})
    endif()
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(helper_dirs ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_HELPERS_FROM)
    file(GLOB more CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${ARG_HELPERS_FROM}/support/*.cpp)
    list(APPEND helpers ${more})
    list(APPEND helper_dirs ${PROJECT_SOURCE_DIR}/${ARG_HELPERS_FROM})
  endif()
  foreach(t IN LISTS tests)
    get_filename_component(stem ${t} NAME_WE)
    string(REGEX REPLACE "_test$" "" stem ${stem})
    set(labels ${prefix})
    if(stem MATCHES "_mt$")
      list(APPEND labels threads)
    endif()
    radav_test(${prefix}_${stem} SOURCES ${t} ${helpers} DEPS ${deps} LABELS ${labels})
    target_include_directories(${prefix}_${stem} PRIVATE ${helper_dirs})
  endforeach()
endfunction()
