# Signs one executable with the build's key:
#   cmake -DENABLED=ON|OFF -DOPENSSL=<openssl> -DKEY=<key.pem> -DFILE=<exe> -DIDENTIFIER=<id> -P sign_executable.cmake
# The signature file "<exe>.sig" holds three lines:
#   orvello-code-signature-v1
#   identifier <id>
#   signature <128 hex digits>
# where the signature is Ed25519 over the text
#   "orvello-code-signature-v1 <id> <SHA-256 of the executable, lower-case hex>".
# With signing off, any signature file left from an earlier build is removed.
if(NOT ENABLED)
  file(REMOVE "${FILE}.sig")
  return()
endif()
if(NOT EXISTS "${KEY}")
  message(FATAL_ERROR "the build's signing key ${KEY} is missing: re-run cmake to make a new one")
endif()
file(SHA256 "${FILE}" digest)
set(message "orvello-code-signature-v1 ${IDENTIFIER} ${digest}")
file(WRITE "${FILE}.sig-message" "${message}")
execute_process(COMMAND "${OPENSSL}" pkeyutl -sign -rawin -inkey "${KEY}" -in "${FILE}.sig-message" -out "${FILE}.sig-raw"
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
file(REMOVE "${FILE}.sig-message")
if(NOT rc EQUAL 0)
  file(REMOVE "${FILE}.sig-raw")
  message(FATAL_ERROR "signing ${FILE} failed: ${err}")
endif()
file(READ "${FILE}.sig-raw" signature HEX)
file(REMOVE "${FILE}.sig-raw")
file(WRITE "${FILE}.sig.new" "orvello-code-signature-v1\nidentifier ${IDENTIFIER}\nsignature ${signature}\n")
file(RENAME "${FILE}.sig.new" "${FILE}.sig")
