# The test key made for this project; its private half lives under tests/.
set(QZ_TEST_ESCROW_PUBLIC_KEY "${CMAKE_CURRENT_LIST_DIR}/keys/escrow-public.pem")
# Written at configure time, run by `cmake --install` before anything is
# installed: it refuses a build that carries the test key.
set(QZ_ESCROW_KEY_INSTALL_CHECK "${CMAKE_BINARY_DIR}/generated/EscrowKeyInstallCheck.cmake")

# qz_read_pem(FILE VAR): the PEM text with LF line ends, trimmed.
function(qz_read_pem pem_file out_var)
  file(READ "${pem_file}" pem)
  string(REPLACE "\r\n" "\n" pem "${pem}")
  string(REPLACE "\r" "\n" pem "${pem}")
  string(STRIP "${pem}" pem)
  set(${out_var} "${pem}" PARENT_SCOPE)
endfunction()

# qz_embed_escrow_public_key(PEM HEADER): checks the PEM file and writes a
# header holding it as the program stores it: the PEM lines, each followed
# by one CR. The build is configured again whenever the PEM file changes.
# Sets QZ_ESCROW_KEY_IS_TEST_KEY and writes the install check.
function(qz_embed_escrow_public_key pem_file header)
  if(NOT EXISTS "${pem_file}" OR IS_DIRECTORY "${pem_file}")
    message(FATAL_ERROR "QZ_ESCROW_PUBLIC_KEY: no PEM file at '${pem_file}'")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")

  qz_read_pem("${pem_file}" pem)
  set(label "-----BEGIN PUBLIC KEY-----")
  set(footer "-----END PUBLIC KEY-----")
  if(NOT pem MATCHES "^${label}\n[A-Za-z0-9+/=\n]+\n${footer}$")
    message(FATAL_ERROR
      "QZ_ESCROW_PUBLIC_KEY: '${pem_file}' is not one PEM block labelled PUBLIC KEY "
      "(an RSA public key as 'openssl pkey -pubout' writes it)")
  endif()

  # openssl must be able to use it as the public key it is.
  find_program(QZ_OPENSSL_TOOL openssl)
  if(QZ_OPENSSL_TOOL)
    execute_process(COMMAND "${QZ_OPENSSL_TOOL}" pkey -pubin -in "${pem_file}" -noout -text_pub
                    OUTPUT_VARIABLE key_text ERROR_VARIABLE key_error RESULT_VARIABLE key_status)
    if(NOT key_status EQUAL 0)
      message(FATAL_ERROR "QZ_ESCROW_PUBLIC_KEY: openssl cannot read '${pem_file}': ${key_error}")
    endif()
    if(NOT key_text MATCHES "\\(4096 bit\\)")
      message(WARNING "QZ_ESCROW_PUBLIC_KEY: '${pem_file}' is not a 4096-bit RSA key; "
                      "the escrow database expects 512-byte ciphertexts")
    endif()
  endif()

  # The test key (by content, wherever the file lies) can be read by anyone
  # who has this repository.
  qz_read_pem("${QZ_TEST_ESCROW_PUBLIC_KEY}" test_pem)
  if(pem STREQUAL test_pem)
    set(is_test_key TRUE)
    # Expected in every developer build, so a notice rather than a warning
    # with a call stack; installing such a build is refused below.
    message(NOTICE
      "Note: this build embeds the TEST escrow key (its private half is in this repository): "
      "fine for development, never to be deployed; see the README's Getting started.")
  else()
    set(is_test_key FALSE)
  endif()
  set(QZ_ESCROW_KEY_IS_TEST_KEY ${is_test_key} CACHE INTERNAL "The build embeds the test escrow key")
  if(QZ_ALLOW_TEST_KEY_INSTALL)
    set(install_allowed TRUE)
  else()
    set(install_allowed FALSE)
  endif()
  file(CONFIGURE OUTPUT "${QZ_ESCROW_KEY_INSTALL_CHECK}" @ONLY CONTENT [=[
# Generated at configure time: refuses to install a Quorralis that embeds
# the test escrow key, unless QZ_ALLOW_TEST_KEY_INSTALL was ON at configure
# time or is set (1, ON, YES, TRUE) in the environment of the install.
set(qz_embeds_test_key @is_test_key@)
set(qz_allowed_at_configure @install_allowed@)
set(qz_allowed_now "$ENV{QZ_ALLOW_TEST_KEY_INSTALL}")
if(qz_embeds_test_key AND NOT qz_allowed_at_configure AND NOT qz_allowed_now)
  message(FATAL_ERROR
    "Refusing to install: this Quorralis embeds the TEST escrow key, whose private half "
    "is in its source repository, so every recovery key it escrows can be read by anyone. "
    "Build with -DQZ_ESCROW_PUBLIC_KEY=/path/to/escrow-public.pem to install it. To "
    "install a test build anyway, configure with -DQZ_ALLOW_TEST_KEY_INSTALL=ON or run "
    "the install with QZ_ALLOW_TEST_KEY_INSTALL=1 in the environment.")
endif()
]=])

  # One C string literal per line, each line ended by CR.
  string(REPLACE "\n" "\\r\"\n    \"" key_literal "${pem}")
  set(QZ_ESCROW_PUBLIC_KEY_LITERAL "\"${key_literal}\\r\"")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EscrowPublicKey.h.in" "${header}" @ONLY)
endfunction()
