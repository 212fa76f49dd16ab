#pragma once
// Fixed values shared by every device and the web service. Changing any of them
// breaks interoperability with every other party of the key system.

namespace tss {

// Prefix of the SHA-512 input of a possession-proof challenge (15 ASCII bytes).
inline constexpr char possessionChallengePrefix[] = "bequora-poss-1|";

// Prefix of the SHA-256 input of a safety code (15 ASCII bytes).
inline constexpr char safetyCodePrefix[] = "bequora-safe-1|";

// Start value of the audit chain: the SHA-256 of "bequora-audit-v1", as lower-case hex.
inline constexpr char auditChainStart[] = "6a8349fafb951a623374bf03d82db879100804e40b4725d30fa789bf7ec53452";

// HKDF info prefix of the seal and unseal keys; the seal context follows it.
inline constexpr char sealInfoPrefix[] = "kestrune-seal-v1|";

} // namespace tss
