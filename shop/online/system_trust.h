#pragma once
// Which certificate authorities the shop's HTTPS client trusts when no test
// authority is given: the system's own. Platforms implement this header
// (system_trust_linux.cpp: libcurl's default bundle is the system's, so
// nothing is asked; system_trust_win32.cpp: the Windows root store, which
// libcurl over OpenSSL reads only when asked to).

namespace oskel::shop {

// The CURLOPT_SSL_OPTIONS bits that make libcurl trust the system's
// authorities; 0 when it does so without being asked.
long SystemTrustSslOptions();

}  // namespace oskel::shop
