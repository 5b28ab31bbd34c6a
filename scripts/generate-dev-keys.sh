#!/usr/bin/env bash
# Generates the development key material once: an Ed25519 signing key per trusted-key list of
# the launcher and a 3072-bit RSA key pair for the encrypted log. Only the public halves are
# compiled into a development launcher; the private keys stay in this folder for the vendor tools.
set -euo pipefail
dir=${1:?usage: generate-dev-keys.sh DIR}
mkdir -p "$dir"
chmod 700 "$dir"
umask 077

ed25519_pair() {
    local name=$1
    [ -s "$dir/$name.key.pem" ] && [ -s "$dir/$name.pub.b64url" ] && return 0
    openssl genpkey -algorithm ed25519 -out "$dir/$name.key.pem.tmp"
    # The raw public key is the last 32 bytes of its SubjectPublicKeyInfo DER encoding.
    openssl pkey -in "$dir/$name.key.pem.tmp" -pubout -outform DER | tail -c 32 | base64 -w0 |
        tr '+/' '-_' | tr -d '=' >"$dir/$name.pub.b64url.tmp"
    echo >>"$dir/$name.pub.b64url.tmp"
    mv "$dir/$name.key.pem.tmp" "$dir/$name.key.pem"
    mv "$dir/$name.pub.b64url.tmp" "$dir/$name.pub.b64url"
}

ed25519_pair manifest-primary
ed25519_pair manifest-secondary

if [ ! -s "$dir/log-rsa.key.pem" ] || [ ! -s "$dir/log-rsa.pub.pem" ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:3072 -out "$dir/log-rsa.key.pem.tmp" 2>/dev/null
    openssl pkey -in "$dir/log-rsa.key.pem.tmp" -pubout -out "$dir/log-rsa.pub.pem.tmp"
    mv "$dir/log-rsa.key.pem.tmp" "$dir/log-rsa.key.pem"
    mv "$dir/log-rsa.pub.pem.tmp" "$dir/log-rsa.pub.pem"
fi
chmod 644 "$dir"/*.pub.* 2>/dev/null || true
