#include "core/capsule_files.h"

#include "core/box_json.h"
#include "core/failures.h"
#include "platform/log/log.h"
#include "platform/private_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

using platform::boxstore::Box;
using platform::http::JsonBody;
using platform::http::JsonBodyList;
using platform::http::JsonBodyValue;

namespace capsulefiles {

namespace {

constexpr auto kBoxName = "capsules";
constexpr auto kFilesFolder = "capsule_files";
constexpr auto kFileSuffix = ".sealed";

QString listKey() { return QStringLiteral("list"); }

QString filePath(const QString &accountFolder, const QString &id) {
    return QDir(filesFolder(accountFolder)).filePath(fileName(id));
}

// The envelope of a record that an older version kept inline ("contents": {..., "sealed":
// base64url text}), decoded; nothing for any other record, or text that does not decode
// exactly.
std::optional<QByteArray> inlineEnvelope(const JsonBody &record) {
    if (!record.value(QStringLiteral("id")).isString()) return std::nullopt;
    const QJsonValue sealed = record.value(QStringLiteral("contents")).toObject().value(QStringLiteral("sealed"));
    if (!sealed.isString()) return std::nullopt;
    const QByteArray text = sealed.toString().toLatin1();
    constexpr auto kEncoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, kEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64(kEncoding) != text) return std::nullopt;
    return std::move(decoded.decoded);
}

// `record` with its "contents" naming the file in place of the inline "sealed" text;
// every other member as it was, in its place.
JsonBody withContentsInFile(const JsonBody &record) {
    const QString id = record.value(QStringLiteral("id")).toString();
    JsonBody out;
    for (const JsonBody::Member &member : record.members()) {
        if (member.first != QLatin1String("contents") || !member.second.body()) {
            out.insert(member.first, member.second);
            continue;
        }
        JsonBody contents;
        for (const JsonBody::Member &part : member.second.body()->members()) {
            if (part.first == QLatin1String("sealed")) contents.insert(QStringLiteral("file"), fileName(id));
            else contents.insert(part.first, part.second);
        }
        out.insert(member.first, std::move(contents));
    }
    return out;
}

// Moves every envelope kept inline in `stored` (the box's list) into its file: the files
// first, then the list without them, then the box compacted, so that an envelope is in
// the list until its file is whole. Gives the list as the box now holds it.
JsonBodyList moveInlineEnvelopes(Box &box, const QString &accountFolder, const JsonBodyList &stored) {
    JsonBodyList list;
    int moved = 0;
    for (const JsonBodyValue &value : stored.values()) {
        const JsonBody &record = *value.body();
        std::optional<QByteArray> envelope = inlineEnvelope(record);
        if (!envelope) {
            list.append(value);
            continue;
        }
        try {
            write(accountFolder, record.value(QStringLiteral("id")).toString(), *envelope);
        } catch (const std::exception &e) {
            qCWarning(lcApp, "LocalStorage: a capsule's contents stay in the list for now: %s", e.what());
            list.append(value);
            continue;
        }
        list.append(withContentsInFile(record));
        ++moved;
    }
    if (moved == 0) return list;
    boxjson::writeOrderedList(box, listKey(), list);
    box.compact();
    qCInfo(lcApp, "LocalStorage: the contents of %d capsule(s) moved from the list into files of their own", moved);
    return list;
}

// Compacts a box that holds more superseded bytes than live ones: what a conversion cut
// short between its list and its compaction leaves (the envelopes' old frames), which a
// box whose list is rarely written would otherwise keep until some later write.
void compactWhenMostlySuperseded(Box &box) {
    if (box.supersededBytes() <= box.liveBytes()) return;
    box.compact();
    qCInfo(lcApp, "LocalStorage: the capsules box was compacted as it opened");
}

// Removes the contents files that no record of `records` (the box's list) names: a seal
// writes its file before its record, and a crash between the two leaves a file that
// nothing opens. Only names of the files' own form are looked at.
void removeUnnamedFiles(const JsonBodyList &records, const QString &accountFolder) {
    QDir folder(filesFolder(accountFolder));
    if (!folder.exists()) return;
    QSet<QString> named;
    for (const JsonBodyValue &value : records.values()) {
        const QJsonValue id = value.body()->value(QStringLiteral("id"));
        if (id.isString()) named.insert(fileName(id.toString()));
    }
    int removed = 0;
    const QStringList files =
        folder.entryList({QStringLiteral("*") + QLatin1String(kFileSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString &file : files) {
        if (named.contains(file)) continue;
        if (folder.remove(file)) ++removed;
    }
    if (removed > 0) {
        platform::syncFolder(folder.path());
        qCInfo(lcApp, "LocalStorage: %d capsule file(s) that no capsule names were removed", removed);
    }
}

} // namespace

QString fileName(const QString &id) {
    return QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex()) +
           QLatin1String(kFileSuffix);
}

QString filesFolder(const QString &accountFolder) { return QDir(accountFolder).filePath(QLatin1String(kFilesFolder)); }

void write(const QString &accountFolder, const QString &id, QByteArrayView bytes) {
    if (id.isEmpty()) throw FormatError(QStringLiteral("A capsule without an id has no place for its contents"));
    const QString folder = filesFolder(accountFolder);
    if (!platform::makePrivateFolder(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw StateError(QStringLiteral("The folder of the capsules' contents cannot be made"));
    QString why;
    if (!platform::replacePrivateFile(filePath(accountFolder, id), bytes, &why))
        throw StateError(QStringLiteral("The capsule's contents could not be kept: ") + why);
}

QByteArray read(const QString &accountFolder, const QString &id) {
    QFile file(filePath(accountFolder, id));
    if (!file.exists()) throw StateError(QStringLiteral("The capsule's contents are not on this device"));
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("The capsule's contents cannot be read: ") + file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw StateError(QStringLiteral("The capsule's contents cannot be read: ") + file.errorString());
    return bytes;
}

void remove(const QString &accountFolder, const QString &id) { QFile::remove(filePath(accountFolder, id)); }

Store open(const QString &accountFolder) {
    Store store;
    store.folder = accountFolder;
    try {
        store.box = Box::open(accountFolder, QString::fromLatin1(kBoxName));
    } catch (...) {
        store.openFailure = std::current_exception();
        return store;
    }
    try {
        // A list that cannot be read puts nothing right (and removes no file).
        const JsonBodyList list =
            moveInlineEnvelopes(*store.box, accountFolder, boxjson::readOrderedList(store.box.get(), listKey()));
        compactWhenMostlySuperseded(*store.box);
        removeUnnamedFiles(list, accountFolder);
    } catch (const std::exception &e) {
        // The list is as it was, and each envelope still in it or in its file.
        qCWarning(lcApp, "LocalStorage: the capsules' store could not be put right as it opened: %s", e.what());
    }
    return store;
}

void add(Box &box, const QString &accountFolder, const JsonBody &record, const QByteArray *sealed) {
    const QString id = record.value(QStringLiteral("id")).toString();
    if (sealed) write(accountFolder, id, *sealed);
    try {
        const JsonBodyList stored = boxjson::readOrderedList(&box, listKey());
        JsonBodyList list{record};
        for (const JsonBodyValue &value : stored.values()) list.append(value);
        boxjson::writeOrderedList(box, listKey(), list);
    } catch (...) {
        // No record names the file: it goes again.
        if (sealed) remove(accountFolder, id);
        throw;
    }
}

} // namespace capsulefiles
