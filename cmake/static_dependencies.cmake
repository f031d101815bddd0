# QUORVEL_STATIC_DEPS: link the libraries the engine depends on statically where the system
# ships static archives fit for a shared object (utf8proc, zstd, zlib, OpenSSL's libcrypto),
# as the distributed wheel does (scripts/build_wheels.sh). The wheel then runs on machines
# that lack these libraries, and every machine finds the same grapheme clusters (utf8proc's
# data; the character classes and NFC use tables of their own). simdjson has no static archive on Debian, and Debian's x86-64
# Abseil archives are not position-independent (their thread-local variables use the
# executable-only model), so the wheel carries those two as shared libraries instead.
# Developer builds keep the default, shared linking.
option(QUORVEL_STATIC_DEPS "Link utf8proc, zstd, zlib and libcrypto statically" OFF)

if(QUORVEL_STATIC_DEPS)
  # Every find_library behind pkg-config targets, FindZLIB and FindOpenSSL then settles on
  # the archive; Abseil and simdjson name their shared libraries in their package files.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  set(ZLIB_USE_STATIC_LIBS ON)
  set(OPENSSL_USE_STATIC_LIBS ON)
endif()

# The extension exports nothing of the archives linked into it, so that it cannot clash
# with another module's copy of the same library; -z text refuses an archive object that is
# not position-independent instead of patching its code at load time. The C++ runtime stays
# shared: the manylinux policy counts libstdc++ among the system's libraries, and Abseil and
# simdjson load it anyway.
function(quorvel_seal_static_extension target)
  if(QUORVEL_STATIC_DEPS)
    target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,text)
  endif()
endfunction()
