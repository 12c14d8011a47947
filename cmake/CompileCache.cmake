# Compiles through ccache where it is installed. Paths under the checkout are hashed relative to
# its root and the working folder is left out of the hash, so that another clone of the same commit
# in another folder compiles from the cache; a changed source, header or flag still misses.
# ccache 4.7 takes its settings from the environment only, hence the env wrapper.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  get_filename_component(_corvel_checkout "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  set(CORVEL_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${_corvel_checkout}
    CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CORVEL_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CORVEL_COMPILER_LAUNCHER})
endif()
