# OpenSSL for the Windows build of brennickd, as the imported targets
# OpenSSL::Crypto and OpenSSL::SSL, static.
#
# The Linux builds link the system's libssl3 (Debian's libssl-dev), which the
# system's security updates keep current. MinGW has none: the libraries are
# built from Debian's own openssl source package by scripts/openssl-mingw.sh
# and cached once per machine; this asks the script for their folder at each
# configure step, which is quick once they are made.
include_guard(GLOBAL)

set(BRENNICK_OPENSSL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/openssl-mingw.sh)
cmake_path(NORMAL_PATH BRENNICK_OPENSSL_SCRIPT)
message(STATUS "OpenSSL for the Windows build: scripts/openssl-mingw.sh (a first build on this machine takes minutes)")
execute_process(COMMAND bash ${BRENNICK_OPENSSL_SCRIPT}
                OUTPUT_VARIABLE BRENNICK_OPENSSL_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_VARIABLE brennick_openssl_messages ERROR_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE brennick_openssl_status)
if(NOT brennick_openssl_status EQUAL 0 OR NOT EXISTS ${BRENNICK_OPENSSL_DIR}/lib/libssl.a
   OR NOT EXISTS ${BRENNICK_OPENSSL_DIR}/lib/libcrypto.a)
  message(FATAL_ERROR "no OpenSSL for the Windows build: scripts/openssl-mingw.sh "
                      "failed (${brennick_openssl_status}):\n${brennick_openssl_messages}")
endif()
if(brennick_openssl_messages)
  message(STATUS "${brennick_openssl_messages}")
endif()
file(STRINGS ${BRENNICK_OPENSSL_DIR}/openssl-version BRENNICK_OPENSSL_VERSION LIMIT_COUNT 1)
file(STRINGS ${BRENNICK_OPENSSL_DIR}/debian-version BRENNICK_OPENSSL_DEBIAN_VERSION LIMIT_COUNT 1)
message(STATUS "OpenSSL ${BRENNICK_OPENSSL_VERSION} (Debian's openssl ${BRENNICK_OPENSSL_DEBIAN_VERSION}): "
               "${BRENNICK_OPENSSL_DIR}")
# A changed recipe makes another folder, and a folder that the cache has
# since dropped is made again, both at the next build's configure step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${BRENNICK_OPENSSL_SCRIPT} ${CMAKE_CURRENT_LIST_DIR}/../scripts/debian-source.sh
             ${BRENNICK_OPENSSL_DIR}/lib/libssl.a ${BRENNICK_OPENSSL_DIR}/lib/libcrypto.a)

# What libcrypto calls of Windows: sockets (BIO), the certificate store and
# CryptoAPI, the system's random numbers, and the window station it asks
# before it would show a box.
add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${BRENNICK_OPENSSL_DIR}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${BRENNICK_OPENSSL_DIR}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32;gdi32")
# The version text stays in the program even where nothing of it asks for
# OpenSSL_version(), so that the OpenSSL a brennickd.exe carries can be read
# from the file itself (the release check does, a security audit may).
target_link_options(OpenSSL::Crypto INTERFACE -Wl,--undefined=_OpenSSL_version)
# The cached folder's path differs by machine and user; the release is the
# same to the byte on every one, so the path never reaches an object that
# includes OpenSSL's headers.
target_compile_options(OpenSSL::Crypto INTERFACE -ffile-prefix-map=${BRENNICK_OPENSSL_DIR}=openssl)

add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${BRENNICK_OPENSSL_DIR}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${BRENNICK_OPENSSL_DIR}/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
