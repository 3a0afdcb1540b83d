#!/bin/sh
# Makes the tests' certificates with the openssl command into the folder
# given: a test CA (ca.pem) and, for 127.0.0.1, a certificate it signed
# (server), one for another name (wrong_name), one of an issuer nobody
# trusts (unknown_issuer) and one whose dates lie in the past (expired).
# Each NAME.pem holds the certificate, NAME.key its key. Never committed.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
rm -rf ca-db && mkdir ca-db ca-db/new

key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

authority() { # name, subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -sha256 \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$1.pem"
}

leaf() { # name, issuer, subjectAltName
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=TAVRO test $1" -out "ca-db/$1.csr"
  printf 'basicConstraints=CA:FALSE\nsubjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" > "ca-db/$1.ext"
  openssl x509 -req -in "ca-db/$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 3650 -sha256 -extfile "ca-db/$1.ext" -out "$1.pem" 2>/dev/null
}

authority ca "TAVRO Test CA"
authority other_ca "TAVRO Unknown Test CA"
leaf server ca "IP:127.0.0.1"
leaf wrong_name ca "DNS:wrong-name.example"
leaf unknown_issuer other_ca "IP:127.0.0.1"

# The expired certificate: only `openssl ca` sets dates in the past.
key expired.key
openssl req -new -key expired.key -subj "/CN=TAVRO test expired" -out ca-db/expired.csr
: > ca-db/index.txt
openssl rand -hex 8 > ca-db/serial
cat > ca-db/ca.cnf <<CNF
[ ca ]
default_ca = test
[ test ]
database = ca-db/index.txt
new_certs_dir = ca-db/new
serial = ca-db/serial
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = anything
x509_extensions = leaf
[ anything ]
commonName = supplied
[ leaf ]
basicConstraints = CA:FALSE
subjectAltName = IP:127.0.0.1
extendedKeyUsage = serverAuth
CNF
openssl ca -batch -notext -config ca-db/ca.cnf -in ca-db/expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200201000000Z 2>/dev/null
rm -rf ca-db
