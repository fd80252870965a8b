# crestline_plugin_link(TARGET EXPORTS_MAP): the link of a plug-in library, the
# same for every format. Only the symbols EXPORTS_MAP names leave the library;
# nothing stays undefined; the system's C and C++ runtimes only.
# Calls that a newer glibc gave new symbol versions go to core/glibc_floor.cpp,
# which binds the oldest version of each. Before glibc 2.34, dladdr lives in
# libdl and pthread_create in libpthread (std::thread calls it through a weak
# reference that stays null unless libpthread is loaded): both stay needed.
# Sanitizer runtimes interpose these calls themselves: their builds link plainly.
function(crestline_plugin_link target exports_map)
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${exports_map}
    -Wl,--no-undefined -Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
  if(NOT CRESTLINE_SANITIZE AND NOT CRESTLINE_TSAN)
    target_link_options(${target} PRIVATE
      -Wl,--wrap=exp,--wrap=exp2,--wrap=log,--wrap=log2,--wrap=pow
      -Wl,--wrap=expf,--wrap=exp2f,--wrap=logf,--wrap=log2f,--wrap=powf
      -Wl,--wrap=stat,--wrap=fstat,--wrap=lstat,--wrap=stat64,--wrap=fstat64,--wrap=lstat64
      -Wl,--wrap=dladdr
      -Wl,--no-as-needed,-l:libdl.so.2,-l:libpthread.so.0,--as-needed)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports_map})
  target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS} m)
endfunction()
