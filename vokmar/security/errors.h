#pragma once
// Errors of the keystore at rest. This header depends on nothing else of the system beyond the
// shared error base, so senders, routes and the migration can all catch these types.

#include "vokmar/core/errors.h"

namespace vokmar::security {

// Base of every keystore failure; pollers and senders catch it to fail one mailbox softly.
VOKMAR_DECLARE_ERROR(KeystoreError, core::Error);
// No active key: nothing can be encrypted or decrypted until a key source installs one.
VOKMAR_DECLARE_ERROR(LockedKeystoreError, KeystoreError);
// A requested key id is not among the provider's keys (no operation here raises it).
VOKMAR_DECLARE_ERROR(UnknownKeyIdError, KeystoreError);
// A ciphertext or wrapped key that does not open with the expected key. Deliberately not a
// ValueError: cryptographic failure stays apart from input validation.
VOKMAR_DECLARE_ERROR(DecryptionError, KeystoreError);

}  // namespace vokmar::security
