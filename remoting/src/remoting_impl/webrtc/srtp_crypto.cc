#include "remoting/src/remoting_impl/webrtc/srtp_crypto.h"

#include <nss.h>

namespace remoting {

bool KeepSrtpCryptoLoaded() {
  // The flags the SRTP library opens its own contexts with: no databases.
  static NSSInitContext* const context =
      NSS_InitContext("", "", "", "", nullptr,
                      NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB |
                          NSS_INIT_FORCEOPEN | NSS_INIT_OPTIMIZESPACE);
  return context != nullptr;
}

}  // namespace remoting
