/*
 * Keeps a map of strings in one protected file. Saving flattens the map to length-prefixed bytes,
 * has the DataProtector seal them, writes the fixed header and the sealed blob to a neighbouring
 * file and renames that over the real one. Loading runs the same path backwards and tells a
 * missing file, which gives an empty map, from an unreadable one and from one whose contents do
 * not open. ProtectedFile keeps no copy of the map, so each load() goes back to the disk.
 */
#include "platform/securestore/protected_file_core.h"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#ifdef _WIN32
// The data-protection headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>
// clang-format on
#endif

namespace platform::protected_file {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'B', 'Q', 'P', 'F', 1, 0, 0, 0};

// Lowest byte first, whatever the machine's byte order: 300 becomes 2C 01 00 00.
void putLength(Bytes &out, std::size_t length) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((length >> (8 * i)) & 0xFF));
}

// On entry *at is at most in.size(), so the subtractions cannot wrap, and comparing length with
// the bytes left avoids a sum that could overflow. For 03 00 00 00 'k' 'e' 'y', length becomes 3
// and *at goes from 0 to 4 to 7.
bool takeText(const Bytes &in, std::size_t *at, std::string *text) {
    if (in.size() - *at < 4) return false;
    std::size_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::size_t>(in[*at + i]) << (8 * i);
    *at += 4;
    if (in.size() - *at < length) return false;
    text->assign(reinterpret_cast<const char *>(in.data() + *at), length);
    *at += length;
    return true;
}

// Replaces `to` with `from` in one step.
bool replaceFile(const std::filesystem::path &from, const std::filesystem::path &to) {
#ifdef _WIN32
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    std::error_code error;
    std::filesystem::rename(from, to, error);
    return !error;
#endif
}

} // namespace

// An empty map gives no bytes, which parse() turns back into an empty map. {"a": "xy"} takes 4 + 1
// + 4 + 2 = 11 bytes.
Bytes serialize(const Values &values) {
    Bytes out;
    for (const auto &[key, value] : values) {
        putLength(out, key.size());
        out.insert(out.end(), key.begin(), key.end());
        putLength(out, value.size());
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

std::optional<Values> parse(const Bytes &bytes) {
    Values values;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::string key;
        std::string value;
        if (!takeText(bytes, &at, &key) || !takeText(bytes, &at, &value)) return std::nullopt;
        if (!values.emplace(std::move(key), std::move(value)).second) return std::nullopt; // a key twice
    }
    return values;
}

// The protector is held by reference and must outlive this object.
ProtectedFile::ProtectedFile(std::filesystem::path file, DataProtector &protector)
    : m_file(std::move(file)), m_protector(protector) {}

Outcome ProtectedFile::load(Values *values) const {
    values->clear();
    std::error_code error;
    // exists() gives false both for a missing file and for a failed check; only error tells them
    // apart.
    if (!std::filesystem::exists(m_file, error)) return error ? Outcome::ReadFailed : Outcome::Ok;
    std::ifstream in(m_file, std::ios::binary);
    if (!in) return Outcome::ReadFailed;
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return Outcome::ReadFailed;
    // The size test comes first because std::equal would otherwise read past the end of a short
    // file.
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
        return Outcome::Damaged;
    const std::optional<Bytes> plain = m_protector.unprotect(Bytes(bytes.begin() + kMagic.size(), bytes.end()));
    if (!plain) return Outcome::Damaged;
    std::optional<Values> parsed = parse(*plain);
    if (!parsed) return Outcome::Damaged;
    *values = std::move(*parsed);
    return Outcome::Ok;
}

Outcome ProtectedFile::save(const Values &values) const {
    const std::optional<Bytes> sealed = m_protector.protect(serialize(values));
    if (!sealed) return Outcome::ProtectFailed;

    std::error_code error;
    // The return value is no test here, being false also when the folder already exists; error is
    // what counts.
    if (m_file.has_parent_path()) std::filesystem::create_directories(m_file.parent_path(), error);
    if (error) return Outcome::WriteFailed;

    std::filesystem::path temporary = m_file;
    temporary += ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return Outcome::WriteFailed;
        out.write(reinterpret_cast<const char *>(kMagic.data()), kMagic.size());
        out.write(reinterpret_cast<const char *>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
        out.flush();
        // The flush brings out late write errors, such as a full disk, while the old file is still
        // untouched.
        if (!out) {
            // Windows does not delete a file that this stream still holds open.
            out.close();
            std::filesystem::remove(temporary, error);
            return Outcome::WriteFailed;
        }
    }
    if (!replaceFile(temporary, m_file)) {
        std::filesystem::remove(temporary, error);
        return Outcome::WriteFailed;
    }
    return Outcome::Ok;
}

std::optional<std::filesystem::path> ProtectedFile::putAside(const std::string &suffix) const {
    std::filesystem::path base = m_file;
    base += ".damaged-";
    base += suffix;
    std::filesystem::path aside = base;
    std::error_code error;
    // A rename may replace an existing target, so a free name is sought first to keep earlier
    // damaged files. If exists() itself fails, the loop ends and the rename decides.
    for (int n = 2; std::filesystem::exists(aside, error); ++n) {
        aside = base;
        aside += "-";
        aside += std::to_string(n);
    }
    std::filesystem::rename(m_file, aside, error);
    if (error) return std::nullopt;
    return aside;
}

#ifdef _WIN32

namespace {
// Part of what opens a blob: changing these bytes makes existing store files unreadable.
const char kEntropy[] = "bequora secure store 1";

// The blob only points into bytes, which must stay alive and unchanged during the call.
DATA_BLOB blobOf(const Bytes &bytes) {
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = const_cast<BYTE *>(bytes.data());
    return blob;
}

// Takes over the buffer the system allocated. It may hold opened secrets, so it is wiped after
// copying and before LocalFree gives it back.
std::optional<Bytes> takeBlob(BOOL ok, DATA_BLOB *out) {
    if (!ok) return std::nullopt;
    Bytes bytes(out->pbData, out->pbData + out->cbData);
    SecureZeroMemory(out->pbData, out->cbData);
    LocalFree(out->pbData);
    return bytes;
}
} // namespace

std::optional<Bytes> WindowsDataProtector::protect(const Bytes &plain) {
    DATA_BLOB in = blobOf(plain);
    // The - 1 leaves out the terminating zero; unprotect() must pass exactly the same bytes.
    DATA_BLOB entropy{sizeof kEntropy - 1, reinterpret_cast<BYTE *>(const_cast<char *>(kEntropy))};
    DATA_BLOB out{};
    return takeBlob(CryptProtectData(&in, L"secure store", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out),
                    &out);
}

std::optional<Bytes> WindowsDataProtector::unprotect(const Bytes &sealed) {
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB entropy{sizeof kEntropy - 1, reinterpret_cast<BYTE *>(const_cast<char *>(kEntropy))};
    DATA_BLOB out{};
    return takeBlob(CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out),
                    &out);
}

#endif

} // namespace platform::protected_file
