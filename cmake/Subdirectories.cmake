# quorvane_subdirectories(<folder>...): adds each listed folder that exists, in the order
# given (lower layers first), so folders can land one at a time.
function(quorvane_subdirectories)
  foreach(folder ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt")
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()
