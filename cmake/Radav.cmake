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

# radav_library(name SOURCES ... DEPS ...): a static library with include/ as its public headers.
function(radav_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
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

# Shared linking for the sanitizer builds (RADAV_SHARED_LIBS). The subsystems form one cycle of
# static libraries, and every executable linking them statically carries its own copy of all
# that code with its sanitizer data: a test build of some hundred executables then fills a disk.
# With the option on, radav_shared_libraries() puts every library of platform/ and src/ whole
# into one shared library, radav_all, and points the executables and the tools' libraries at it
# in their place. The static libraries stay as they are for the release build.
function(radav_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    radav_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Replaces the bundled libraries in a link list by radav_all (once) and drops them from
# generator expressions that only name one of them.
function(radav_map_links in out)
  set(result "")
  foreach(item IN LISTS ${in})
    set(name "${item}")
    if(name MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(name "${CMAKE_MATCH_1}")
    endif()
    if(name MATCHES "^\\$<TARGET_NAME_IF_EXISTS:(.*)>$")
      set(name "${CMAKE_MATCH_1}")
    endif()
    if(name IN_LIST RADAV_BUNDLED)
      list(APPEND result radav_all)
    else()
      list(APPEND result "${item}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

function(radav_shared_libraries)
  radav_collect_targets(${PROJECT_SOURCE_DIR} all_targets)
  set(bundled "")
  set(others "")
  foreach(t IN LISTS all_targets)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    if(type STREQUAL "STATIC_LIBRARY" AND (dir MATCHES "^${PROJECT_SOURCE_DIR}/(platform|src)/"))
      list(APPEND bundled ${t})
    elseif(type STREQUAL "EXECUTABLE" OR type STREQUAL "STATIC_LIBRARY")
      list(APPEND others ${t})
    endif()
  endforeach()
  set(RADAV_BUNDLED ${bundled})

  # What the bundled libraries need from outside: linked with radav_all, and public unless it
  # is a static archive (those go into radav_all alone).
  set(outside "")
  set(includes "")
  set(whole "")
  foreach(t IN LISTS bundled)
    get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    get_target_property(own ${t} LINK_LIBRARIES)
    foreach(item IN LISTS links own)
      if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(item "${CMAKE_MATCH_1}")
      endif()
      if(item MATCHES "^\\$<TARGET_NAME_IF_EXISTS:(.*)>$")
        set(item "${CMAKE_MATCH_1}")
      endif()
      # Names of our own libraries that do not exist (yet) are skipped.
      if(item MATCHES "^radav_" AND NOT TARGET ${item})
        continue()
      endif()
      if(item AND NOT item MATCHES "-NOTFOUND$" AND NOT item IN_LIST bundled)
        list(APPEND outside ${item})
      endif()
    endforeach()
    get_target_property(inc ${t} INTERFACE_INCLUDE_DIRECTORIES)
    if(inc)
      list(APPEND includes ${inc})
    endif()
    list(APPEND whole $<TARGET_FILE:${t}>)
  endforeach()
  list(REMOVE_DUPLICATES outside)
  list(REMOVE_DUPLICATES includes)

  file(WRITE ${PROJECT_BINARY_DIR}/radav_all.cpp "// The project's libraries, linked whole.\n")
  add_library(radav_all SHARED ${PROJECT_BINARY_DIR}/radav_all.cpp)
  add_dependencies(radav_all ${bundled})
  target_include_directories(radav_all INTERFACE ${includes})
  target_link_libraries(radav_all PRIVATE -Wl,--whole-archive ${whole} -Wl,--no-whole-archive)
  foreach(item IN LISTS outside)
    set(scope PUBLIC)
    if(TARGET ${item})
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        set(scope PRIVATE)
      endif()
    endif()
    target_link_libraries(radav_all ${scope} ${item})
  endforeach()

  foreach(t IN LISTS others)
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${t} ${prop})
      if(links)
        radav_map_links(links mapped)
        set_property(TARGET ${t} PROPERTY ${prop} "${mapped}")
      endif()
    endforeach()
  endforeach()
endfunction()
