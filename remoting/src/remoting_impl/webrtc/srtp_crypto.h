#pragma once

namespace remoting {

// The system's SRTP library takes its ciphers from NSS and opens an NSS
// context for each one it makes; when the last context closes NSS shuts
// down, and the next cipher loads and initialises NSS again (its modules
// and their databases, several milliseconds each time). Setting up a
// session makes a dozen ciphers one after the other on the network thread
// while the signaling thread waits. One context held for the life of the
// process keeps NSS up, so each cipher's context costs next to nothing.
// Idempotent; any thread. False when NSS could not be initialised (SRTP
// then initialises it itself, as before).
bool KeepSrtpCryptoLoaded();

}  // namespace remoting
