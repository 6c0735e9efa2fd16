#!/usr/bin/env bash
# The signatures of the Windows build, checked with a throwaway certificate (tools/test.sh):
#
#   tools/signing-check.sh make DIR     a self-signed root (DIR/root.pem) and a code-signing
#                                       certificate it issued, with its key and the root, in
#                                       DIR/codesign.p12; its password in DIR/password
#   tools/signing-check.sh verify DIR BUILD
#                                       checks the signature of codbarras.exe, codbarras.com,
#                                       libmariadb.dll and the MSI in BUILD (build-windows/
#                                       program) with osslsigncode verify, to DIR's root
#
# Nothing here is secret or kept: the certificate exists for one test run.
set -euo pipefail

make_certificate() {
    local dir=$1
    mkdir -p "$dir"
    cd "$dir"
    openssl rand -hex 16 >password
    openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
        -subj "/CN=codbarras test root" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
        2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout codesign.key -out codesign.csr \
        -subj "/CN=codbarras test publisher" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=codeSigning" >codesign.ext
    openssl x509 -req -in codesign.csr -CA root.pem -CAkey root.key -CAcreateserial \
        -out codesign.pem -days 2 -extfile codesign.ext 2>/dev/null
    openssl pkcs12 -export -inkey codesign.key -in codesign.pem -certfile root.pem \
        -out codesign.p12 -passout file:password
    rm -f root.key codesign.key codesign.csr
}

verify() {
    local dir=$1 build=$2 failed=0
    local files=("$build"/bin/codbarras.exe "$build"/bin/codbarras.com "$build"/bin/libmariadb.dll
                 "$build"/codbarras-*-x64.msi)
    for file in "${files[@]}"; do
        if osslsigncode verify -CAfile "$dir/root.pem" -in "$file" >"$dir/verify.log" 2>&1; then
            echo "signed: $(basename "$file")"
        else
            echo "NOT SIGNED or not verified: $file" >&2
            tail -n 5 "$dir/verify.log" >&2
            failed=1
        fi
    done
    return $failed
}

case "${1:-}" in
    make) make_certificate "$2" ;;
    verify) verify "$2" "$3" ;;
    *) echo "usage: $0 make DIR | verify DIR BUILD" >&2; exit 2 ;;
esac
