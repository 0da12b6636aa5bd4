#!/usr/bin/env bash
# Builds the HTTP client benchmark optimised (in build-bench/) and prints its
# table: sequences of GET requests over keep-alive HTTP and HTTPS through
# brindle::net::request, against a minimal Beast client (one TLS context,
# one kept connection) in the same run, on the same local server.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_http_client >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The server's certificate, trusted by both clients through SSL_CERT_FILE.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
SSL_CERT_FILE="$work/cert.pem" build-bench/bin/bench_http_client "$work/cert.pem" "$work/key.pem"
