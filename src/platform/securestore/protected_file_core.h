#pragma once
// The file of a secure store whose contents are protected by the operating system for
// the signed-in user (on Windows: CryptProtectData, the data-protection API): the
// whole key-value map is protected as one blob, so neither keys nor values are in the
// clear on disk, and only the same user on the same machine can open it.
//
// Plain C++ without Qt: it is built into the Windows program's cross build as well as
// into platform_core, where ProtectedFileSecureStore wraps it.
//
// File layout: the 8 bytes "BQPF\x01\0\0\0", then the protector's blob of the map.
// The map, before protection: for each entry, a 4-byte little-endian length and the
// key's UTF-8 bytes, then the same for the value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::protected_file {

using Bytes = std::vector<std::uint8_t>;
using Values = std::map<std::string, std::string>;

// Protects bytes for the current user and opens them again; nothing when it cannot
// (an opened blob that was changed, or protected for another user, cannot be opened).
class DataProtector {
public:
    virtual ~DataProtector() = default;
    virtual std::optional<Bytes> protect(const Bytes &plain) = 0;
    virtual std::optional<Bytes> unprotect(const Bytes &sealed) = 0;
};

enum class Outcome {
    Ok,
    Damaged,     // the file exists but cannot be opened or parsed
    ReadFailed,  // the file exists but cannot be read
    WriteFailed, // the new file could not be written or put in place
    ProtectFailed,
};

// The map <-> bytes, before protection. parse() refuses anything that is not exactly
// a sequence of whole entries.
Bytes serialize(const Values &values);
std::optional<Values> parse(const Bytes &bytes);

class ProtectedFile {
public:
    ProtectedFile(std::filesystem::path file, DataProtector &protector);

    const std::filesystem::path &path() const { return m_file; }

    // The map in the file; an empty one when there is no file.
    Outcome load(Values *values) const;
    // Replaces the file with `values`: written beside it, then renamed over it, so a
    // crash leaves the old file or the new one.
    Outcome save(const Values &values) const;
    // Renames a damaged file to `<file>.damaged-<suffix>` (with -2, -3, ... when that
    // is taken) and gives the new path; nothing when it cannot.
    std::optional<std::filesystem::path> putAside(const std::string &suffix) const;

private:
    std::filesystem::path m_file;
    DataProtector &m_protector;
};

#ifdef _WIN32
// The Windows data-protection API for the current user, with the store's own
// additional entropy so that another program's plain call cannot open the blob.
class WindowsDataProtector final : public DataProtector {
public:
    std::optional<Bytes> protect(const Bytes &plain) override;
    std::optional<Bytes> unprotect(const Bytes &sealed) override;
};
#endif

} // namespace platform::protected_file
