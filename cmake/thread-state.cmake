# Fails when per-thread or static mutable state appears outside the layers'
# state structs: every thread_local must be one of the instances below, and
# no static may be mutable. Run as
#   cmake -DSOURCE_DIR=<root> -P cmake/thread-state.cmake
# (a target of the default build, and a test). Test and benchmark sources
# are not library state and are left out.
cmake_minimum_required(VERSION 3.20)

# Semicolons in the sources are read as "<sc>" (and brackets as "<lb>",
# "<rb>"), since CMake lists split on them.
set(allowed
  "io/units.cpp:thread_local UnitState live<sc>"
  "mvlib/blocks.h:inline constinit thread_local MvBlocks mv_blocks{}<sc>"
  "eqlib/state.h:inline thread_local EqState eq_state<sc>"
  "vqlib/state.h:inline constinit thread_local VqBlocks vq_blocks{}<sc>"
  "vqlib/state.h:inline thread_local VqScratch vq_scratch<sc>"
  "mixture/state.h:inline thread_local CieqvqStore cieqvq_store<sc>")

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.hpp ${SOURCE_DIR}/*.cpp ${SOURCE_DIR}/*.cc)
set(found "")
foreach(src ${sources})
  if(src MATCHES "^(build[^/]*|tests|bench|\\.git)/")
    continue()
  endif()
  file(READ ${SOURCE_DIR}/${src} text)
  if(NOT text MATCHES "thread_local|static")
    continue()
  endif()
  string(REPLACE ";" "<sc>" text "${text}")
  string(REPLACE "[" "<lb>" text "${text}")  # unbalanced brackets would stop the split
  string(REPLACE "]" "<rb>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*$" "" code "${line}")
    string(STRIP "${code}" code)
    if(code MATCHES "(^|[^A-Za-z0-9_])thread_local([^A-Za-z0-9_]|$)")
      if(NOT "${src}:${code}" IN_LIST allowed)
        list(APPEND found "${src}: ${code}")
      endif()
    elseif(code MATCHES "(^|[^A-Za-z0-9_])static[ \t]+(.*)$")
      # A static variable: the text after `static` reaches `=`, `;` or `{`
      # before any `(`, and it is not declared constant.
      set(after "${CMAKE_MATCH_2}")
      string(REGEX MATCH "^[^(={]*" head "${after}")
      string(FIND "${head}" "<sc>" sc)
      if(sc GREATER -1)
        string(SUBSTRING "${head}" 0 ${sc} head)
      endif()
      string(LENGTH "${head}" n)
      string(SUBSTRING "${after}" ${n} 1 stop)
      set(is_function FALSE)
      if(stop STREQUAL "(")
        set(is_function TRUE)
      endif()
      set(is_constant FALSE)
      if(head MATCHES "^(inline[ \t]+)?(constexpr|const)([^A-Za-z0-9_]|$)")
        set(is_constant TRUE)
      endif()
      if(NOT is_function AND NOT is_constant)
        list(APPEND found "${src}: ${code}")
      endif()
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " listing)
  string(REPLACE "<sc>" ";" listing "${listing}")
  string(REPLACE "<lb>" "[" listing "${listing}")
  string(REPLACE "<rb>" "]" listing "${listing}")
  message(FATAL_ERROR "thread_local or mutable static outside the layers' state structs:\n  ${listing}")
endif()
