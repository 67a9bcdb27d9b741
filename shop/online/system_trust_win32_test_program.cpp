// The Windows client trusts the system's root store: a server whose
// authority is in the store is reached, one whose authority is not is
// refused with libcurl's certificate error. The server is a TLS listener of
// this test on 127.0.0.1 (OpenSSL, which the client links anyway), with
// authorities made for the run; the trusted one goes into the current user's
// root store for the test and out again.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <wincrypt.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "shop/online/curl_http_handler.h"

namespace oskel::shop {
namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("no key");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("no extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key`, named `name`, signed by `issuerKey` (itself when
// no issuer is given): an authority, or the server 127.0.0.1.
Certificate certify(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuerKey,
                    bool authority, long serial) {
  Certificate c(X509_new());
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 2 * 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME* subject = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509* signer = issuer ? issuer : c.get();
  if (authority) {
    addExtension(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(c.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    addExtension(c.get(), signer, NID_basic_constraints, "CA:FALSE");
    addExtension(c.get(), signer, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension(c.get(), signer, NID_authority_key_identifier, "keyid");
  }
  if (!X509_sign(c.get(), issuerKey, EVP_sha256())) throw std::runtime_error("not signed");
  return c;
}

// An authority and the server certificate it signed.
struct Authority {
  Key key = newKey(), serverKey = newKey();
  Certificate certificate, server;
  explicit Authority(const std::string& name, long serial) {
    certificate = certify(key.get(), name, nullptr, key.get(), true, serial);
    server = certify(serverKey.get(), "127.0.0.1", certificate.get(), key.get(), false, serial + 1);
  }
};

// The authority in the current user's root store while this lives. The
// store is closed after each change: a registry store writes its changes
// when it closes, and the client opens the store afresh.
class TrustedRoot {
 public:
  explicit TrustedRoot(X509* authority) {
    unsigned char* der = nullptr;
    int length = i2d_X509(authority, &der);
    if (length > 0)
      certificate_ =
          ::CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(length));
    OPENSSL_free(der);
    HCERTSTORE store = open();
    if (store && certificate_)
      added_ = ::CertAddCertificateContextToStore(store, certificate_,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != 0;
    if (store) ::CertCloseStore(store, 0);
  }
  ~TrustedRoot() {
    HCERTSTORE store = open();
    if (store && certificate_) {
      if (PCCERT_CONTEXT found = ::CertFindCertificateInStore(
              store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate_, nullptr))
        ::CertDeleteCertificateFromStore(found);  // frees the found context too
    }
    if (store) ::CertCloseStore(store, 0);
    if (certificate_) ::CertFreeCertificateContext(certificate_);
  }
  bool Added() const { return added_; }

 private:
  static HCERTSTORE open() {
    return ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }
  PCCERT_CONTEXT certificate_ = nullptr;
  bool added_ = false;
};

// Answers every request on 127.0.0.1 with 200 and "ok", over TLS with the
// given certificate, until it is destroyed.
class LoopbackTlsServer {
 public:
  LoopbackTlsServer(X509* certificate, EVP_PKEY* key) : context_(SSL_CTX_new(TLS_server_method())) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("no winsock");
    if (!context_ || SSL_CTX_use_certificate(context_, certificate) != 1 ||
        SSL_CTX_use_PrivateKey(context_, key) != 1)
      throw std::runtime_error("no TLS context");
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (listener_ == INVALID_SOCKET ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no listener");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackTlsServer() {
    stopping_ = true;
    // A connection of our own wakes the accept, which then sees the stop.
    SOCKET wake = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port_));
    ::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
    thread_.join();
    ::closesocket(wake);
    ::closesocket(listener_);
    SSL_CTX_free(context_);
    ::WSACleanup();
  }
  std::string Address() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void Serve() {
    while (!stopping_) {
      SOCKET peer = ::accept(listener_, nullptr, nullptr);
      if (peer == INVALID_SOCKET) return;
      if (stopping_) {
        ::closesocket(peer);
        return;
      }
      SSL* tls = SSL_new(context_);
      SSL_set_fd(tls, static_cast<int>(peer));
      if (SSL_accept(tls) == 1) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          int got = SSL_read(tls, buffer, sizeof buffer);
          if (got <= 0) break;
          request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(tls, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(tls);
      }
      SSL_free(tls);
      ::closesocket(peer);
    }
  }

  SSL_CTX* context_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

std::string get(CurlHttpHandler& handler, const std::string& address) {
  auto response = handler.Send(HttpRequest{address, {}},
                               std::chrono::steady_clock::now() + std::chrono::seconds(60), {});
  std::string body(16, '\0');
  std::size_t got =
      response->Body->Read(body, std::chrono::steady_clock::now() + std::chrono::seconds(60), {});
  body.resize(got);
  return std::to_string(response->Status) + " " + body;
}

TEST(CurlHttpHandlerWindows, TrustsTheSystemsRootStoreWhenNoTestAuthorityIsGiven) {
  Authority trusted("Oskel system-store test CA", 1000 + ::GetCurrentProcessId() % 1000 * 2);
  Authority unknown("Oskel unknown test CA", 5000 + ::GetCurrentProcessId() % 1000 * 2);
  TrustedRoot root(trusted.certificate.get());
  ASSERT_TRUE(root.Added()) << "the test authority did not go into the root store";
  LoopbackTlsServer known(trusted.server.get(), trusted.serverKey.get());
  LoopbackTlsServer stranger(unknown.server.get(), unknown.serverKey.get());

  CurlHttpHandler handler(CurlHttpHandler::Options{});
  EXPECT_EQ(get(handler, known.Address()), "200 ok");
  try {
    (void)get(handler, stranger.Address());
    ADD_FAILURE() << "a server of an authority outside the store was trusted";
  } catch (const HttpRequestException& e) {
    EXPECT_EQ(std::string(e.what()), curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
  }
}

}  // namespace
}  // namespace oskel::shop
