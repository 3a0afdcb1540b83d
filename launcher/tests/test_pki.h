// A public-key infrastructure made at test time by the openssl program in a
// temporary folder (no key is ever committed): the maker's CA with its
// revocation list, another CA, and one certificate per kind of signer the
// launcher must tell apart; and packages signed by them through
// "openssl cms" and tavro-pkgsign.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tavro/testsupport/files.h"
#include "tavro/testsupport/programs.h"
#include "tavro/testsupport/run.h"
#include "tavro/testsupport/wait.h"

namespace launchertest {

// The names the test configuration accepts.
constexpr const char *kAcceptedName = "TAVRO Maker";
constexpr const char *kSecondAcceptedName = "TAVRO Partner";

enum class Signer {
  kMaker,           // code signing, by the maker's CA, an accepted name
  kPartner,         // the same under the second accepted name
  kStranger,        // by the maker's CA with a name not accepted
  kOtherCase,       // an accepted name in other letter case
  kExpired,         // valid only in 2020
  kServerOnly,      // its extended key usage is serverAuth only
  kNoUsage,         // no extended key usage at all
  kOtherCa,         // an accepted name from a CA that is not the maker's
  kRevoked,         // revoked in the maker's revocation list
  kUnitOnly,        // no common name: organisational unit and organisation
  kOrganisationOnly // no common name nor unit: organisation only
};

class TestPki {
public:
  // Makes everything under folder; error() says what failed.
  explicit TestPki(const std::string &folder) : folder_(folder) { make(); }

  const std::string &error() const { return error_; }
  std::string makerCertificate() const { return folder_ + "/ca.pem"; }
  std::string revocationList() const { return folder_ + "/crl.pem"; }

  // Signs payload (a file) as the signer into the package out with the
  // digest; true on success. Not detached, the signature carries a copy of
  // the payload.
  bool sign(const std::string &payload, Signer signer, const std::string &out, bool detached = true,
            const std::string &digest = "sha256") {
    const Leaf &leaf = leaves_.at(signer);
    std::string signature = out + ".der";
    std::vector<std::string> arguments = {
        "cms",   "-sign",   "-binary",        "-outform", "DER",    "-md",  digest,   "-in",
        payload, "-signer", leaf.certificate, "-inkey",   leaf.key, "-out", signature};
    if (!detached)
      arguments.push_back("-nodetach");
    if (!openssl(arguments))
      return false;
    testsupport::RunResult r = testsupport::run_program(TAVRO_PKGSIGN, {"attach", payload, signature, out});
    std::remove(signature.c_str());
    if (r.status != 0)
      error_ = "tavro-pkgsign: " + r.err;
    return r.status == 0;
  }

  // The payload's package bytes as the signer signs them.
  std::string signedBytes(const std::string &payloadBytes, Signer signer, bool detached = true,
                          const std::string &digest = "sha256") {
    std::string payload = folder_ + "/payload.tmp";
    std::string package = folder_ + "/package.tmp";
    testsupport::write_file(payload, payloadBytes);
    std::string bytes =
        sign(payload, signer, package, detached, digest) ? testsupport::read_file(package) : std::string();
    std::remove(payload.c_str());
    std::remove(package.c_str());
    return bytes;
  }

private:
  struct Leaf {
    std::string key;
    std::string certificate;
  };

  bool openssl(std::vector<std::string> arguments) {
    testsupport::RunOptions options;
    options.time_limit_ms = testsupport::run_limit_ms(std::chrono::minutes(1));
    testsupport::RunResult r =
        testsupport::run_program(testsupport::find_program("openssl"), arguments, options);
    if (r.status != 0 && error_.empty())
      error_ = "openssl " + arguments[0] + ": " + r.err;
    return r.status == 0;
  }

  bool newKey(const std::string &name, const std::string &subject, const std::string &request) {
    return openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", folder_ + "/" + name + ".key", "-out", request, "-subj", subject});
  }

  bool caCertificate(const std::string &name, const std::string &subject) {
    return openssl({"req",
                    "-x509",
                    "-new",
                    "-newkey",
                    "ec",
                    "-pkeyopt",
                    "ec_paramgen_curve:P-256",
                    "-nodes",
                    "-keyout",
                    folder_ + "/" + name + ".key",
                    "-out",
                    folder_ + "/" + name + ".pem",
                    "-subj",
                    subject,
                    "-days",
                    "3650",
                    "-addext",
                    "basicConstraints=critical,CA:TRUE",
                    "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
  }

  // A certificate issued by the maker's CA (openssl ca, so that it can be
  // revoked and dated at will).
  bool makerLeaf(Signer signer, const std::string &name, const std::string &subject,
                 const std::string &extensions, const std::vector<std::string> &dates = {}) {
    std::string request = folder_ + "/" + name + ".csr";
    if (!newKey(name, subject, request))
      return false;
    std::vector<std::string> arguments = {"ca",
                                          "-batch",
                                          "-config",
                                          config_,
                                          "-extensions",
                                          extensions,
                                          "-notext",
                                          "-in",
                                          request,
                                          "-out",
                                          folder_ + "/" + name + ".pem"};
    arguments.insert(arguments.end(), dates.begin(), dates.end());
    if (!openssl(arguments))
      return false;
    leaves_[signer] = {folder_ + "/" + name + ".key", folder_ + "/" + name + ".pem"};
    return true;
  }

  void make() {
    if (testsupport::find_program("openssl").empty()) {
      error_ = "no openssl program";
      return;
    }
    config_ = folder_ + "/ca.cnf";
    testsupport::write_file(config_, "[ca]\n"
                                     "default_ca = maker\n"
                                     "[maker]\n"
                                     "dir = " +
                                         folder_ +
                                         "\n"
                                         "database = $dir/index.txt\n"
                                         "new_certs_dir = $dir/issued\n"
                                         "certificate = $dir/ca.pem\n"
                                         "private_key = $dir/ca.key\n"
                                         "serial = $dir/serial\n"
                                         "crlnumber = $dir/crlnumber\n"
                                         "default_md = sha256\n"
                                         "default_days = 365\n"
                                         "default_crl_days = 30\n"
                                         "policy = any_name\n"
                                         "unique_subject = no\n"
                                         "[any_name]\n"
                                         "commonName = optional\n"
                                         "organizationalUnitName = optional\n"
                                         "organizationName = optional\n"
                                         "[code_signing]\n"
                                         "basicConstraints = CA:FALSE\n"
                                         "extendedKeyUsage = codeSigning\n"
                                         "[server_only]\n"
                                         "basicConstraints = CA:FALSE\n"
                                         "extendedKeyUsage = serverAuth\n"
                                         "[no_usage]\n"
                                         "basicConstraints = CA:FALSE\n");
    std::filesystem::create_directories(folder_ + "/issued");
    testsupport::write_file(folder_ + "/index.txt", "");
    testsupport::write_file(folder_ + "/serial", "1000\n");
    testsupport::write_file(folder_ + "/crlnumber", "1000\n");
    std::string code = "code_signing";
    bool made =
        caCertificate("ca", "/CN=TAVRO Test Maker CA") && caCertificate("other_ca", "/CN=Other Test CA") &&
        makerLeaf(Signer::kMaker, "maker", std::string("/CN=") + kAcceptedName, code) &&
        makerLeaf(Signer::kPartner, "partner", std::string("/CN=") + kSecondAcceptedName, code) &&
        makerLeaf(Signer::kStranger, "stranger", "/CN=Somebody Else", code) &&
        makerLeaf(Signer::kOtherCase, "other_case", "/CN=tavro maker", code) &&
        makerLeaf(Signer::kExpired, "expired", std::string("/CN=") + kAcceptedName, code,
                  {"-startdate", "20200101000000Z", "-enddate", "20201231000000Z"}) &&
        makerLeaf(Signer::kServerOnly, "server_only", std::string("/CN=") + kAcceptedName, "server_only") &&
        makerLeaf(Signer::kNoUsage, "no_usage", std::string("/CN=") + kAcceptedName, "no_usage") &&
        makerLeaf(Signer::kRevoked, "revoked", std::string("/CN=") + kAcceptedName, code) &&
        makerLeaf(Signer::kUnitOnly, "unit_only", "/OU=Maker Unit/O=Maker Org", code) &&
        makerLeaf(Signer::kOrganisationOnly, "organisation_only", "/O=Maker Org", code) &&
        openssl({"ca", "-config", config_, "-revoke", folder_ + "/revoked.pem"}) &&
        openssl({"ca", "-config", config_, "-gencrl", "-out", revocationList()}) &&
        newKey("other_leaf", std::string("/CN=") + kAcceptedName, folder_ + "/other_leaf.csr") &&
        openssl({"x509", "-req", "-in", folder_ + "/other_leaf.csr", "-CA", folder_ + "/other_ca.pem",
                 "-CAkey", folder_ + "/other_ca.key", "-CAcreateserial", "-days", "365", "-extfile", config_,
                 "-extensions", "code_signing", "-out", folder_ + "/other_leaf.pem"});
    if (made)
      leaves_[Signer::kOtherCa] = {folder_ + "/other_leaf.key", folder_ + "/other_leaf.pem"};
  }

  std::string folder_;
  std::string config_;
  std::string error_;
  std::map<Signer, Leaf> leaves_;
};

} // namespace launchertest
