# Unity builds: a target's C++ sources compile as a few translation units, each including a batch
# of them. Every source of a library parses the same headers (the JSON library, fmt, the shell's
# interfaces) and instantiates the same templates again, which took about two thirds of its
# compile time; a batch does that once. CMake's own unity build names the sources by absolute
# paths, which puts the clone's folder into every batch, so that no other clone's compiler cache
# could serve it; these batches name them relative to the build folder instead.
#
# Names at file scope must differ between the files of one target. -DVANTOREL_UNITY=OFF compiles
# file by file (quicker rebuilds after editing one file of a large library).

option(VANTOREL_UNITY "Compile each library and suite in batches of its sources" ON)
set(VANTOREL_UNITY_BATCH 8 CACHE STRING "Sources per batch of a library (0: one batch for all)")

# vantorel_unity_batch(<target> <size>): the batch size of <target>, where the default is not
# right (a suite is one batch: its files share GoogleTest's templates).
function(vantorel_unity_batch target size)
  set_property(TARGET ${target} PROPERTY VANTOREL_UNITY_BATCH ${size})
endfunction()

function(vantorel_unity_target target)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(sources ${target} SOURCES)
  get_target_property(batch ${target} VANTOREL_UNITY_BATCH)
  if(batch STREQUAL "batch-NOTFOUND")
    set(batch ${VANTOREL_UNITY_BATCH})
  endif()
  # The tree's own C++ sources only: generated ones live in the build folder.
  set(kept)
  set(batched)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} in_tree)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} in_build)
    if(path MATCHES "\\.cpp$" AND in_tree AND NOT in_build)
      list(APPEND batched ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  if(batch EQUAL 0)
    set(batch ${count})
  endif()
  set(folder ${binary_dir}/unity/${target})
  set(units)
  math(EXPR last "${count} - 1")
  foreach(first RANGE 0 ${last} ${batch})
    list(SUBLIST batched ${first} ${batch} members)
    set(content "")
    foreach(path IN LISTS members)
      file(RELATIVE_PATH relative ${folder} ${path})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    # Written only when it changes, so that configuring again compiles nothing again.
    list(LENGTH units index)
    set(unit ${folder}/unity_${index}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT "${content}" @ONLY)
    list(APPEND units ${unit})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
endfunction()

# vantorel_unity(<folder>): every library and executable defined under <folder>.
function(vantorel_unity folder)
  if(NOT VANTOREL_UNITY)
    return()
  endif()
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      vantorel_unity_target(${target})
    endif()
  endforeach()
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    vantorel_unity(${child})
  endforeach()
endfunction()
