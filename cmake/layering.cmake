# Probes that the layers stay one-way: a source file that includes a header
# from above its target must fail to compile (and for the reason given);
# one that includes only what its target links must build.
set(MX_PROBE_DIR ${CMAKE_BINARY_DIR}/layer-probes)
function(mx_layer_probe name target header)
  set(src ${MX_PROBE_DIR}/${name}.cpp)
  file(WRITE ${src}.new "#include \"${header}\"\n")
  file(COPY_FILE ${src}.new ${src} ONLY_IF_DIFFERENT)
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${src})
  target_link_libraries(${name} PRIVATE ${target})
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${name})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK build_tree LABELS layering)
endfunction()

# target, header above it
set(MX_UPWARD
  "io:mvlib/mvlib.h"
  "mvlib:vqlib/vqlib.h"
  "mvlib:eqlib/eqlib.h"
  "vqlib:eqlib/eqlib.h"
  "vqlib:mvlib/mvlib.h"
  "eqlib:mixture/mixture.h"
  "mixture:tools/common/cli.h"
  "mixtab:programs/dilmar.h")
foreach(pair ${MX_UPWARD})
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 target)
  list(GET parts 1 header)
  string(MAKE_C_IDENTIFIER "upward_${target}_${header}" name)
  mx_layer_probe(${name} ${target} ${header})
  string(REPLACE "." "\\." pattern ${header})
  set_tests_properties(${name} PROPERTIES
    PASS_REGULAR_EXPRESSION "${pattern}: No such file|'${pattern}' file not found")
endforeach()

# target, a header it links
set(MX_DOWNWARD
  "vqlib:io/view.h"
  "vqlib:vqlib/vqlib.h"
  "eqlib:vqlib/vqlib.h"
  "eqlib:mvlib/mvlib.h"
  "mixture:eqlib/eqlib.h"
  "tools_common:tools/common/cli.h")
foreach(pair ${MX_DOWNWARD})
  string(REPLACE ":" ";" parts ${pair})
  list(GET parts 0 target)
  list(GET parts 1 header)
  string(MAKE_C_IDENTIFIER "downward_${target}_${header}" name)
  mx_layer_probe(${name} ${target} ${header})
endforeach()
