/*
 * The constructor writes one shell script into the given directory and runs it, which makes every
 * standard certificate at once; the accessors then only put together the paths of those files.
 * signed_for() runs openssl again later, using the intermediate's key and certificate that the
 * script left in the same directory. Both ways end in the same file naming, so a single helper can
 * describe any leaf.
 */
#pragma once
// A throw-away certificate authority for TLS tests, made with the openssl command: a root, an
// intermediate under it, and leaves signed by the intermediate (localhost and 127.0.0.1; a wrong
// name; an expired one), plus a leaf under a second root that nobody trusts. Each leaf comes as
// a chain file (leaf, then intermediate) and its key, as a server loads them.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vokmar::testing {

// Holds paths only: the files belong to the directory given to TestCa and are gone once its owner
// removes it.
struct TestLeaf {
  std::filesystem::path chain;
  std::filesystem::path key;
};

// Keeps just the directory path and does not delete it, so whoever owns the directory must keep it
// as long as the certificates are in use.
class TestCa {
 public:
  explicit TestCa(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    // The stream is a temporary that closes at the end of this statement, so the whole script is
    // on disk before bash starts.
    std::ofstream(dir_ / "make_ca.sh") << kScript;
    // The script uses relative file names, hence the cd first. The path stands in single quotes,
    // so it may hold spaces but no single quote.
    const std::string cmd = "cd '" + dir_.string() + "' && /bin/bash make_ca.sh > make_ca.log 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      // The script stops at its first failing command, so the end of the log shows the step that
      // failed; it goes into the exception because the directory may be removed soon after.
      std::ifstream log(dir_ / "make_ca.log");
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      throw std::runtime_error("the test CA could not be made: " + text);
    }
  }
  // A client that trusts this root still needs the intermediate from the server's chain file to
  // link a leaf to it.
  std::filesystem::path root() const { return dir_ / "root.pem"; }
  TestLeaf good() const { return leaf("good"); }
  TestLeaf wrong_name() const { return leaf("wrong"); }
  TestLeaf expired() const { return leaf("expired"); }
  TestLeaf untrusted() const { return leaf("untrusted"); }
  // A further leaf signed by the intermediate, for `san` (as "DNS:a.test,DNS:b.test").
  TestLeaf signed_for(const std::string& name, const std::string& san) const {
    // For the name "a" this leaves a.key, a.csr, a.ext, a.pem and a-chain.pem; a name used before
    // has its files replaced. The && links stop at the first failure. printf puts `san` in place
    // of %s, and neither argument may hold a single quote.
    const std::string cmd = "cd '" + dir_.string() + "' && openssl genpkey -algorithm EC -pkeyopt " +
                            "ec_paramgen_curve:P-256 -out '" + name + ".key' 2>/dev/null && openssl req -new -key '" +
                            name + ".key' -subj '/CN=" + name + "' -out '" + name + ".csr' && printf '" +
                            "basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n" +
                            "extendedKeyUsage=serverAuth\\nsubjectAltName=%s\\n' '" + san + "' > '" + name +
                            ".ext' && openssl x509 -req -in '" + name + ".csr' -CA inter.pem -CAkey inter.key " +
                            "-CAcreateserial -days 365 -extfile '" + name + ".ext' -out '" + name + ".pem' && cat '" +
                            name + ".pem' inter.pem > '" + name + "-chain.pem'";
    // The parentheses make the redirection cover the whole chain of commands, not just the last
    // one.
    if (std::system(("(" + cmd + ") > '" + dir_.string() + "/" + name + ".log' 2>&1").c_str()) != 0)
      throw std::runtime_error("the leaf " + name + " could not be signed");
    return leaf(name);
  }

 private:
  // Does not look whether the files exist. "good" gives good-chain.pem and good.key.
  TestLeaf leaf(const std::string& name) const { return {dir_ / (name + "-chain.pem"), dir_ / (name + ".key")}; }

  // pathlen:0 lets the intermediate sign leaves but no further authority. The untrusted leaf is
  // signed directly by the second root, so its chain file holds the leaf alone.
  static constexpr const char* kScript = R"SH(set -eu
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
ca_root() {  # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 3650 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
leaf_ext() {  # file san
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$2" > "$1"
}
ca_root root "Vokmar Test Root"
key inter.key
openssl req -new -key inter.key -subj "/CN=Vokmar Test Intermediate" -out inter.csr
printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n' > inter.ext
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -CAcreateserial -days 3650 -extfile inter.ext -out inter.pem
signed_leaf() {  # name san
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr"
  leaf_ext "$1.ext" "$2"
  openssl x509 -req -in "$1.csr" -CA inter.pem -CAkey inter.key -CAcreateserial -days 365 -extfile "$1.ext" -out "$1.pem"
  cat "$1.pem" inter.pem > "$1-chain.pem"
}
signed_leaf good "DNS:localhost,IP:127.0.0.1"
signed_leaf wrong "DNS:wrong.example"
# expired: the ca command can set dates in the past
mkdir -p newcerts; : > index.txt; echo 1000 > serial
cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = index.txt
new_certs_dir = newcerts
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[leaf]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
CNF
key expired.key
openssl req -new -key expired.key -subj "/CN=expired" -out expired.csr
openssl ca -batch -config ca.cnf -cert inter.pem -keyfile inter.key -in expired.csr -out expired.pem \
  -startdate 20200101000000Z -enddate 20200201000000Z -extensions leaf -notext
cat expired.pem inter.pem > expired-chain.pem
# a leaf for localhost under a root nobody trusts
ca_root other "Vokmar Other Root"
key untrusted.key
openssl req -new -key untrusted.key -subj "/CN=untrusted" -out untrusted.csr
leaf_ext untrusted.ext "DNS:localhost,IP:127.0.0.1"
openssl x509 -req -in untrusted.csr -CA other.pem -CAkey other.key -CAcreateserial -days 365 -extfile untrusted.ext -out untrusted.pem
cat untrusted.pem > untrusted-chain.pem
)SH";

  std::filesystem::path dir_;
};

}  // namespace vokmar::testing
