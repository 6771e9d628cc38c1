/*
 * Builds shell commands for the openssl tool and runs them one after another to make a CA, a
 * server key and a certificate of the requested kind. MakeTestCertificate makes the CA first, then
 * either signs a request with it or issues a self-signed certificate, and last derives the joined
 * file and the fingerprint from the results. The steps pass data through files with fixed names in
 * the folder, so a second call for the same folder replaces the first one's files.
 */
#include "tests/support/test_certificates.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

constexpr const char* kGoodNames = "IP:127.0.0.1,IP:::1,DNS:localhost";
constexpr const char* kValidDays = "30";

// The single quotes keep the shell from splitting or expanding a path; the text itself must not
// contain one.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs an openssl command with its output in a log beside the files, and
// throws with that output when it fails.
void OpenSsl(const std::string& folder, const std::string& arguments) {
  const std::string log = folder + "/openssl.log";
  // Each command overwrites the log, so it holds the output of the latest one only. Input comes
  // from /dev/null, so a prompt meets the end of input instead of waiting for a person.
  const std::string command = "openssl " + arguments + " >" + Quote(log) + " 2>&1 </dev/null";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("failed: " + command + "\n" + ReadAll(log));
}

// P-256 keys: made in milliseconds where RSA takes a good part of a second,
// and every server here takes them.
std::string NewKeyOptions(const std::string& key) {
  return "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + Quote(key);
}

// The CA signs through "openssl ca" rather than "openssl x509 -req": only the
// former takes explicit start and end dates in OpenSSL 3.0, which the
// expired certificate needs, and one way of signing serves every kind.
std::string WriteCaConfig(const std::string& folder) {
  const std::string dir = folder + "/ca";
  ::mkdir(dir.c_str(), 0700);
  // "openssl ca" keeps its records in these two files and needs them to exist: an empty database
  // and the next serial number in hexadecimal.
  Write(dir + "/index.txt", "");
  Write(dir + "/serial", "1000\n");
  const std::string config = dir + "/ca.cnf";
  Write(config,
        "[ ca ]\n"
        "default_ca = test_ca\n"
        "[ test_ca ]\n"
        "dir = " + dir + "\n"
        "database = $dir/index.txt\n"
        "serial = $dir/serial\n"
        "new_certs_dir = $dir\n"
        "default_md = sha256\n"
        "policy = any_name\n"
        "unique_subject = no\n"
        // The subject alternative names travel in the request.
        "copy_extensions = copy\n"
        "x509_extensions = server\n"
        "[ any_name ]\n"
        "commonName = supplied\n"
        "[ server ]\n"
        "basicConstraints = critical,CA:FALSE\n"
        "keyUsage = critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage = serverAuth\n"
        "subjectKeyIdentifier = hash\n"
        "authorityKeyIdentifier = keyid\n");
  return config;
}

void MakeCa(const std::string& folder, const std::string& ca, const std::string& ca_key) {
  OpenSsl(folder, "req -x509 " + NewKeyOptions(ca_key) + " -out " + Quote(ca) + " -days " + kValidDays +
                      " -subj '/O=Selvaron tests/CN=Selvaron Test CA'"
                      " -addext basicConstraints=critical,CA:TRUE"
                      " -addext keyUsage=critical,keyCertSign,cRLSign");
}

// The result starts with a space, so callers can append it straight to the option before it.
std::string SubjectOptions(const std::string& common_name, const std::string& names) {
  return " -subj '/O=Selvaron tests/CN=" + common_name + "' -addext subjectAltName=" + names;
}

// Makes the server key together with a request that carries the subject and names, then has the CA
// turn the request into the certificate. The validity argument is either a number of days or
// explicit start and end dates.
void SignByCa(const std::string& folder, const TestCertificate& files, const std::string& ca_key,
              const std::string& subject, const std::string& validity) {
  const std::string request = folder + "/server.csr";
  OpenSsl(folder, "req -new " + NewKeyOptions(files.key) + " -out " + Quote(request) + subject);
  // -batch answers the confirmation questions, and -notext keeps the readable dump out of the
  // file, which leaves only the PEM block.
  OpenSsl(folder, "ca -batch -notext -config " + Quote(WriteCaConfig(folder)) + " -cert " + Quote(files.ca) +
                      " -keyfile " + Quote(ca_key) + " -in " + Quote(request) + " -out " +
                      Quote(files.certificate) + " " + validity);
}

std::string Fingerprint(const std::string& folder, const std::string& certificate) {
  const std::string out = folder + "/fingerprint.txt";
  OpenSsl(folder, "x509 -in " + Quote(certificate) + " -noout -fingerprint -sha256 -out " + Quote(out));
  // "sha256 Fingerprint=AB:CD:...\n"
  std::string line = ReadAll(out);
  // Keeps what follows the equals sign, without the line end: "sha256 Fingerprint=AB:CD\n" becomes
  // "AB:CD".
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos) throw std::runtime_error("no fingerprint in " + line);
  line = line.substr(equals + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

std::string TestCertificateKindName(TestCertificateKind kind) {
  switch (kind) {
    case TestCertificateKind::SignedByTestCa: return "ca_signed";
    case TestCertificateKind::SelfSigned: return "self_signed";
    case TestCertificateKind::Expired: return "expired";
    case TestCertificateKind::WrongName: return "wrong_name";
    case TestCertificateKind::SelfSignedWrongName: return "self_signed_wrong_name";
  }
  // Reached only for a value outside the enumeration. With no default case, compilers can warn
  // when a new kind is not handled above.
  return "unknown";
}

TestCertificate MakeTestCertificate(TestCertificateKind kind, const std::string& folder) {
  TestCertificate files{folder + "/server.pem", folder + "/server.key", folder + "/server-key-and-cert.pem",
                        folder + "/ca.pem", ""};
  const std::string ca_key = folder + "/ca.key";
  // Made for the self-signed kinds too, so that a client can be given a CA file that did not issue
  // the certificate it meets.
  MakeCa(folder, files.ca, ca_key);
  const std::string valid_now = std::string("-days ") + kValidDays;
  switch (kind) {
    case TestCertificateKind::SignedByTestCa:
      SignByCa(folder, files, ca_key, SubjectOptions("localhost", kGoodNames), valid_now);
      break;
    case TestCertificateKind::SelfSigned:
      // With -x509, req signs the certificate with the new key itself, so the CA key plays no
      // part.
      OpenSsl(folder, "req -x509 " + NewKeyOptions(files.key) + " -out " + Quote(files.certificate) + " -days " +
                          kValidDays + SubjectOptions("127.0.0.1", kGoodNames));
      break;
    case TestCertificateKind::Expired:
      // The dates span 1 January to 1 February 2020, so the certificate has expired whenever the
      // test runs, while its names and issuer stay good.
      SignByCa(folder, files, ca_key, SubjectOptions("localhost", kGoodNames),
               "-startdate 20200101000000Z -enddate 20200201000000Z");
      break;
    case TestCertificateKind::WrongName:
      SignByCa(folder, files, ca_key, SubjectOptions("wrong.example", "DNS:wrong.example"), valid_now);
      break;
    case TestCertificateKind::SelfSignedWrongName:
      OpenSsl(folder, "req -x509 " + NewKeyOptions(files.key) + " -out " + Quote(files.certificate) + " -days " +
                          kValidDays + SubjectOptions("selvaron-test.local", "DNS:selvaron-test.local"));
      break;
  }
  // Both inputs exist only after the switch, so the joined file has to be written here, key first.
  Write(files.key_and_certificate, ReadAll(files.key) + ReadAll(files.certificate));
  // Servers that drop privileges read the key before they do; nobody else
  // needs to.
  ::chmod(files.key.c_str(), 0600);
  ::chmod(files.key_and_certificate.c_str(), 0600);
  files.sha256_fingerprint = Fingerprint(folder, files.certificate);
  return files;
}
