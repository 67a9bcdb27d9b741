/*
 * Makes throwaway certificates with openssl, starts the server as a child process and steers it
 * through files in one folder. Answers go in through a script file, requests come back through a
 * log, and a port file tells when the server is ready and where. LoopbackShop builds these parts
 * once, in the order they depend on each other, while RecordedSleep stands apart and takes the
 * place of the client's waits.
 */
#pragma once
// The stand-in shop server for tests (shop/testdata/shop_server.py) on
// 127.0.0.1, with a certificate from a test CA made for the run, and a
// recording Sleep.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "shop/store/installed_packs.h"

namespace oskel::shop::testing {

inline void run(const std::vector<std::string>& arguments, const std::string& folder) {
  base::testing::ChildProcess::Options options;
  options.program = "/usr/bin/openssl";
  options.arguments = arguments;
  options.workingFolder = folder;
  options.errorFile = folder + "/openssl.err";
  base::testing::ChildProcess child(options);
  auto code = child.waitForExit(60);
  // No exit code within the limit counts as a failure just like a nonzero one. `arguments` must
  // not be empty, since the message names its first element.
  if (!code || *code != 0) throw std::runtime_error("openssl failed: " + arguments.front());
}

// A CA, and a certificate it signed for IP 127.0.0.1, in `folder`.
struct TestCertificates {
  // `name` starts every file name passed to openssl here, so two sets can share a folder, such as
  // test-ca.pem and other-ca.pem.
  explicit TestCertificates(const std::string& folder, const std::string& name = "test")
      : Ca(folder + "/" + name + "-ca.pem"),
        Certificate(folder + "/" + name + "-server.pem"),
        Key(folder + "/" + name + "-server.key") {
    std::string caKey = folder + "/" + name + "-ca.key";
    std::string request = folder + "/" + name + "-server.csr";
    std::string extensions = folder + "/" + name + "-ext.cnf";
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    // The CA must come first, as the last step signs with its key. -nodes leaves the keys
    // unencrypted, so openssl does not stop to ask for a passphrase.
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", caKey, "-out", Ca, "-subj", "/CN=Oskel " + name + " CA", "-days", "2",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        folder);
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         Key, "-out", request, "-subj", "/CN=127.0.0.1"},
        folder);
    run({"x509", "-req", "-in", request, "-CA", Ca, "-CAkey", caKey, "-CAcreateserial", "-days",
         "2", "-out", Certificate, "-extfile", extensions},
        folder);
  }
  std::string Ca, Certificate, Key;
};

class ShopServerProcess {
 public:
  ShopServerProcess(const std::string& folder, const TestCertificates& certificates)
      : script_(folder + "/script.json"), log_(folder + "/requests.log") {
    // Written before the child starts, so the server finds a valid script with no routes from the
    // beginning.
    Script(base::Json::object());
    std::string portFile = folder + "/port";
    base::testing::ChildProcess::Options options;
    options.program = "/usr/bin/python3";
    options.arguments = {OSKEL_SHOP_SERVER_SCRIPT,
                         "--cert",
                         certificates.Certificate,
                         "--key",
                         certificates.Key,
                         "--script",
                         script_,
                         "--log",
                         log_,
                         "--port-file",
                         portFile};
    options.errorFile = folder + "/server.err";
    child_ = std::make_unique<base::testing::ChildProcess>(options);
    // Waits up to 600 × 50 ms = 30 s for the port file.
    for (int i = 0; i < 600 && !std::filesystem::exists(portFile); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(portFile);
    in >> port_;
    // The port remains 0 when the file is missing or holds no number, so both end here.
    if (port_ == 0) throw std::runtime_error("the test shop server did not start");
  }

  std::string BaseAddress() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  int Port() const { return port_; }

  // Replaces the answers; every path starts again from its first one.
  void Script(const base::Json& routes) {
    // The generation grows with each call, so a script with the same routes as the last still
    // differs from it.
    base::Json script = {{"generation", ++generation_}, {"routes", routes}};
    std::string temporary = script_ + ".tmp";
    std::ofstream(temporary) << script.dump();
    // The new script is complete and closed before it takes the old one's name, so the server does
    // not read a half-written file.
    std::filesystem::rename(temporary, script_);
  }

  // The requests so far, each {"path", "headers"}.
  std::vector<base::Json> Requests() const {
    // Reads the whole log anew on each call; a log that does not exist yet gives an empty list.
    std::vector<base::Json> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(base::Json::parse(line));
    return out;
  }
  void ClearRequests() { std::ofstream(log_, std::ios::trunc); }

 private:
  std::string script_, log_;
  int generation_ = 0;
  int port_ = 0;
  std::unique_ptr<base::testing::ChildProcess> child_;
};

// One server for the whole test program, with its certificates and those
// of another CA; ended when the program exits.
struct LoopbackShop {
  // The order of the members matters: the folder exists before the certificates, and these before
  // the server. Destruction runs the other way, so the server goes before its folder does.
  base::testing::ScratchFolder folder{"oskel-shop-server-"};
  TestCertificates certificates{folder.path()};
  TestCertificates other{folder.path(), "other"};
  ShopServerProcess server{folder.path(), certificates};

  static LoopbackShop& Shared() {
    // Built on the first call. If the constructor throws, the next call tries again.
    static LoopbackShop shop;
    return shop;
  }
};

// A Sleep that only records how long it was asked to wait.
class RecordedSleep {
 public:
  void operator()(std::chrono::milliseconds duration, std::stop_token stop) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      waits_.push_back(duration);
    }
    // Called outside the lock, so a hook may use Seconds() or Clear() without a deadlock. The stop
    // is checked afterwards, so a hook that requests it ends this same wait.
    if (onSleep) onSleep(duration);
    if (stop.stop_requested()) throw CancelledException();
  }
  std::vector<long> Seconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<long> out;
    // Whole seconds, rounded down: 1500 ms would count as 1.
    for (auto d : waits_) out.push_back(static_cast<long>(d.count() / 1000));
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.clear();
  }
  // Not guarded by the mutex, so set it before the client starts to wait.
  std::function<void(std::chrono::milliseconds)> onSleep;

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace oskel::shop::testing
