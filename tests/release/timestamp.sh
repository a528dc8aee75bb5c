#!/usr/bin/env bash
# A time-stamped signature outlives its certificate: a release signed with
# AUTOFILE_CODESIGN_TSA pointing at an RFC 3161 responder on 127.0.0.1
# (openssl ts -reply behind a small HTTP server), then both autofile.exe
# verified a moment after the code-signing certificate has expired. The
# same signature without its time stamp fails there, so the check can fail.
#   timestamp.sh CHECKOUT
# CHECKOUT is a clean clone that may be used up; DEBFULLNAME, DEBEMAIL and
# AUTOFILE_SITE are set by the caller.
set -euo pipefail
co=$(cd "$1" && pwd -P)
version=$(bash "$co/packaging/version.sh" "$co")
work=$(mktemp -d)
server=""
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

# A root that issues the time-stamping certificate, and a code-signing
# certificate of one day.
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 \
  -subj "/CN=autofile CI time-stamp root" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=autofile CI TSA" 2>/dev/null
printf 'extendedKeyUsage = critical, timeStamping\nkeyUsage = critical, digitalSignature\n' >tsa.ext
openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
  -extfile tsa.ext -out tsa.pem 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout code.key -out code.pem -days 1 \
  -subj "/CN=autofile CI" 2>/dev/null
cat >tsa.cnf <<CNF
[ tsa ]
default_tsa = ci
[ ci ]
serial = $work/serial
crypto_device = builtin
signer_cert = $work/tsa.pem
certs = $work/root.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 >serial

# The responder: each POSTed query answered by openssl ts -reply; it
# counts the queries it answered.
cat >tsa.py <<'PY'
import http.server, subprocess, sys, os
work = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with open(os.path.join(work, "query.tsq"), "wb") as f:
            f.write(query)
        done = subprocess.run(["openssl", "ts", "-reply", "-config", os.path.join(work, "tsa.cnf"),
                               "-queryfile", os.path.join(work, "query.tsq"), "-out",
                               os.path.join(work, "reply.tsr")], capture_output=True)
        if done.returncode != 0 or self.headers.get("Content-Type") != "application/timestamp-query":
            self.send_error(400)
            return
        with open(os.path.join(work, "reply.tsr"), "rb") as f:
            reply = f.read()
        with open(os.path.join(work, "answered"), "a") as f:
            f.write("1\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
PY
python3 tsa.py "$work" &
server=$!
for ((i = 0; i < 100; i++)); do [ -f port ] && break; sleep 0.1; done
[ -f port ] || { echo "timestamp.sh: the responder did not start"; exit 1; }
url=http://127.0.0.1:$(cat port)/

(cd "$co" && AUTOFILE_BUILD_SUBDIR="" AUTOFILE_CODESIGN_CERT=$work/code.pem \
  AUTOFILE_CODESIGN_KEY=$work/code.key AUTOFILE_CODESIGN_TSA=$url bash tools/release.sh "$work/dist" >/dev/null)
[ "$(wc -l <answered)" = 2 ] || { echo "the responder answered $(wc -l <answered) queries, not 2"; exit 1; }

# A minute after the code-signing certificate's end.
ends=$(date -d "$(openssl x509 -enddate -noout -in code.pem | cut -d= -f2)" +%s)
later=$((ends + 60))
failed=0
for bits in 64 32; do
  unzip -q -o -d "$work/win$bits" "$work/dist/autofile-$version-win$bits.zip"
  exe=$work/win$bits/autofile-$version-win$bits/autofile.exe
  if osslsigncode verify -CAfile code.pem -TSA-CAfile root.pem -time "$later" -in "$exe" >verify.log 2>&1; then
    echo "win$bits: time-stamped by the responder, verifies after the certificate's end"
  else
    cat verify.log
    echo "FAIL: win$bits: the time-stamped signature does not verify after the certificate's end"
    failed=1
  fi
  # The same file without its stamp: the signature alone has expired.
  if osslsigncode verify -CAfile code.pem -TSA-CAfile root.pem -time "$later" -ignore-timestamp \
       -in "$exe" >verify.log 2>&1; then
    echo "FAIL: win$bits: the signature verifies after its certificate's end with no time stamp"
    failed=1
  fi
done
exit "$failed"
