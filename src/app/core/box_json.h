#pragma once
// The values the local store keeps in its boxes (platform/boxstore/box.h) as JSON: the
// text of a JSON document under a key (every box but the settings), and the settings'
// raw values, turned to and from Qt's JSON. For LocalStorage and the files behind it.
//
// The readers give nothing for a null box (nobody signed in: core/local_storage.h) and
// throw FormatError when the stored value is not the expected JSON; nothing is repaired.

#include "platform/boxstore/box.h"
#include "platform/http/json_body.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace boxjson {

using platform::boxstore::Box;
using platform::boxstore::BoxValue;

std::optional<QJsonDocument> readJson(const Box *box, const QString &key);
// A JSON array of objects; empty when absent.
QJsonArray readObjectList(const Box *box, const QString &key);
std::optional<QJsonObject> readObject(const Box *box, const QString &key);
// A list of records with their members in the stored order; empty when absent.
platform::http::JsonBodyList readOrderedList(const Box *box, const QString &key);

// The value the writers put: the whole document's text.
BoxValue textValue(const platform::http::JsonBodyList &list);
BoxValue textValue(const QJsonDocument &doc);

// The writers put the whole document's text under the key; the value is on disk when
// they return (Box::put), and they throw what the box throws.
void writeOrderedList(Box &box, const QString &key, const platform::http::JsonBodyList &list);
void writeJson(Box &box, const QString &key, const QJsonDocument &doc);

// A setting's value as the box keeps it, and back. JSON numbers that are whole numbers
// are kept as integers. toJson throws FormatError for a map whose keys are not texts.
BoxValue fromJson(const QJsonValue &value);
QJsonValue toJson(const BoxValue &value);

} // namespace boxjson
