# Probes that the layers stay one-way: a source file that includes a header
# from above its target must fail to compile (and for the reason given);
# one that includes only what its target links must build.
set(MX_PROBE_DIR ${CMAKE_BINARY_DIR}/layer-probes)

# Each "target:header" after `kind` (upward or downward) becomes the probe
# test <kind>_<target>_<header>: a source file that includes the header,
# compiled against the target; an upward one passes when the header is not found.
function(mx_layer_probes kind)
  foreach(pair ${ARGN})
    string(REPLACE ":" ";" parts ${pair})
    list(GET parts 0 target)
    list(GET parts 1 header)
    string(MAKE_C_IDENTIFIER "${kind}_${target}_${header}" name)
    set(src ${MX_PROBE_DIR}/${name}.cpp)
    file(WRITE ${src}.new "#include \"${header}\"\n")
    file(COPY_FILE ${src}.new ${src} ONLY_IF_DIFFERENT)
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${src})
    target_link_libraries(${name} PRIVATE ${target})
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK build_tree LABELS layering)
    if(kind STREQUAL "upward")
      string(REPLACE "." "\\." pattern ${header})
      set_tests_properties(${name} PROPERTIES
        PASS_REGULAR_EXPRESSION "${pattern}: No such file|'${pattern}' file not found")
    endif()
  endforeach()
endfunction()

mx_layer_probes(upward
  "io:mvlib/mvlib.h"
  "mvlib:vqlib/vqlib.h"
  "mvlib:eqlib/eqlib.h"
  "vqlib:eqlib/eqlib.h"
  "vqlib:mvlib/mvlib.h"
  "eqlib:mixture/mixture.h"
  "mixture:tools/common/cli.h"
  "mixture:flamelet/flamelet.h"
  "flamelet:tools/common/cli.h"
  "mixtab:programs/dilmar.h")

mx_layer_probes(downward
  "vqlib:io/view.h"
  "vqlib:vqlib/vqlib.h"
  "eqlib:vqlib/vqlib.h"
  "eqlib:mvlib/mvlib.h"
  "mixture:eqlib/eqlib.h"
  "flamelet:mixture/runner.h"
  "flamelet:mvlib/rates.h"
  "tools_common:tools/common/cli.h")
