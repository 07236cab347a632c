# GObject introspection data of the libraries: a .gir made by g-ir-scanner from
# the public headers and the doc comments of the sources, compiled into a
# .typelib, both installed where introspection looks for them.
find_program (TVX_GIR_SCANNER g-ir-scanner REQUIRED)
find_program (TVX_GIR_COMPILER g-ir-compiler REQUIRED)

# The Python that runs the binding tests: the system's, which python3-gi serves.
find_program (TVX_PYTHON NAMES python3 HINTS /usr/bin REQUIRED)
execute_process (COMMAND ${TVX_PYTHON} -c "import gi" RESULT_VARIABLE tvx_python_gi OUTPUT_QUIET ERROR_QUIET)
if (NOT tvx_python_gi EQUAL 0)
  message (FATAL_ERROR "${TVX_PYTHON} cannot import gi: install python3-gi (scripts/bootstrap.sh does)")
endif ()

set (TVX_GIR_DIR ${PROJECT_BINARY_DIR}/gir)
set (TVX_GIR_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/gir-1.0)
set (TVX_TYPELIB_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/girepository-1.0)
file (MAKE_DIRECTORY ${TVX_GIR_DIR})

# tvx_add_gir (TARGET lib NAMESPACE ns IDENTIFIER_PREFIX p SYMBOL_PREFIX s... PKG name C_INCLUDE header
#              HEADERS h... SOURCES c... INCLUDES ns-version... PKGS pkg... INCLUDE_GIRS gir-target...
#              INCLUDE_DIRS dir...)
# Makes <ns>-1.0.gir and .typelib in ${TVX_GIR_DIR}; the scanner's warnings
# also go to <ns>-1.0.warnings there, which the introspection test reads.
function (tvx_add_gir)
  cmake_parse_arguments (GIR "" "TARGET;NAMESPACE;IDENTIFIER_PREFIX;PKG;C_INCLUDE"
                         "SYMBOL_PREFIX;HEADERS;SOURCES;INCLUDES;PKGS;INCLUDE_GIRS;INCLUDE_DIRS" ${ARGN})
  set (base ${GIR_NAMESPACE}-${TVX_API_VERSION})
  set (gir ${TVX_GIR_DIR}/${base}.gir)
  set (typelib ${TVX_GIR_DIR}/${base}.typelib)
  set (warnings ${TVX_GIR_DIR}/${base}.warnings)

  set (args --quiet --warn-all --no-libtool
       --namespace=${GIR_NAMESPACE} --nsversion=${TVX_API_VERSION}
       --identifier-prefix=${GIR_IDENTIFIER_PREFIX}
       --c-include=${GIR_C_INCLUDE} --pkg-export=${GIR_PKG}
       --library=$<TARGET_FILE_BASE_NAME:${GIR_TARGET}> --library-path=$<TARGET_FILE_DIR:${GIR_TARGET}>
       --sources-top-dirs=${PROJECT_SOURCE_DIR} --output=${gir})
  foreach (prefix ${GIR_SYMBOL_PREFIX})
    list (APPEND args --symbol-prefix=${prefix})
  endforeach ()
  foreach (inc ${GIR_INCLUDES})
    list (APPEND args --include=${inc})
  endforeach ()
  set (gir_deps)
  foreach (dep ${GIR_INCLUDE_GIRS})
    get_target_property (dep_gir ${dep} TVX_GIR_FILE)
    get_target_property (dep_lib ${dep} TVX_GIR_LIBRARY)
    list (APPEND args --include-uninstalled=${dep_gir} --library-path=$<TARGET_FILE_DIR:${dep_lib}>)
    list (APPEND gir_deps ${dep_gir} ${dep})
  endforeach ()
  foreach (pkg ${GIR_PKGS})
    list (APPEND args --pkg=${pkg})
  endforeach ()
  foreach (dir ${GIR_INCLUDE_DIRS})
    list (APPEND args -I${dir})
  endforeach ()

  add_custom_command (OUTPUT ${gir} ${warnings}
    COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER}
            ${PROJECT_SOURCE_DIR}/cmake/gir-scanner.sh ${warnings} ${TVX_GIR_SCANNER} ${args}
            ${GIR_HEADERS} ${GIR_SOURCES}
    DEPENDS ${GIR_TARGET} ${GIR_HEADERS} ${GIR_SOURCES} ${gir_deps} ${PROJECT_SOURCE_DIR}/cmake/gir-scanner.sh
    COMMENT "Scanning ${base} for introspection"
    VERBATIM)
  add_custom_command (OUTPUT ${typelib}
    COMMAND ${TVX_GIR_COMPILER} --includedir=${TVX_GIR_DIR} --output=${typelib} ${gir}
    DEPENDS ${gir}
    COMMENT "Compiling ${base}.typelib"
    VERBATIM)
  add_custom_target (${base}-gir ALL DEPENDS ${gir} ${typelib})
  set_target_properties (${base}-gir PROPERTIES TVX_GIR_FILE ${gir} TVX_GIR_LIBRARY ${GIR_TARGET})
  install (FILES ${gir} DESTINATION ${TVX_GIR_INSTALL_DIR})
  install (FILES ${typelib} DESTINATION ${TVX_TYPELIB_INSTALL_DIR})
endfunction ()
