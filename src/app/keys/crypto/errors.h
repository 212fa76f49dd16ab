#pragma once
// Failures of the key system's primitives beside the application's own
// (core/failures.h): bad encodings are FormatError, refusals are StateError.

#include "core/failures.h"

namespace tss {

// A call whose arguments lie outside what the function accepts (a threshold out of
// range, a key of the wrong length). A fault of the caller, not of received data.
class ArgumentError : public AppFailure {
public:
    using AppFailure::AppFailure;
};

// Authenticated decryption refused the data: the key, the associated data (the seal
// context) or the bytes are not the ones that were sealed. Nothing is returned.
class AuthenticationError : public AppFailure {
public:
    AuthenticationError()
        : AppFailure(QStringLiteral("Authentication failed: the sealed data does not open with this key and context")) {
    }
};

// The cryptography library failed (no random bytes, a key agreement without a usable
// result, an internal error).
class CryptoError : public AppFailure {
public:
    using AppFailure::AppFailure;
};

} // namespace tss
