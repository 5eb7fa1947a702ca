# qz_embed_escrow_public_key(PEM HEADER): checks the PEM file and writes a
# header holding it as the program stores it: the PEM lines, each followed
# by one CR. The build is configured again whenever the PEM file changes.
function(qz_embed_escrow_public_key pem_file header)
  if(NOT EXISTS "${pem_file}" OR IS_DIRECTORY "${pem_file}")
    message(FATAL_ERROR "QZ_ESCROW_PUBLIC_KEY: no PEM file at '${pem_file}'")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pem_file}")

  file(READ "${pem_file}" pem)
  string(REPLACE "\r\n" "\n" pem "${pem}")
  string(REPLACE "\r" "\n" pem "${pem}")
  string(STRIP "${pem}" pem)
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

  # One C string literal per line, each line ended by CR.
  string(REPLACE "\n" "\\r\"\n    \"" key_literal "${pem}")
  set(QZ_ESCROW_PUBLIC_KEY_LITERAL "\"${key_literal}\\r\"")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/EscrowPublicKey.h.in" "${header}" @ONLY)
endfunction()
