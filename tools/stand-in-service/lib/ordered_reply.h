#pragma once
// A JSON reply whose objects keep the order their builder put their members in, for a
// route (or a test's script) whose client shows or keeps the service's member order.
// Apart from http_message.h, which stays on Qt alone (the request fuzzer builds it).

#include "http_message.h"
#include "platform/http/json_body.h"

#include <QJsonValue>

namespace standin {

// Reply::json's reply, with the body written in its members' order.
inline Reply orderedJsonReply(int status, const platform::http::JsonBody &body) {
    Reply r = Reply::json(status, QJsonValue());
    r.body = body.toJson();
    return r;
}

} // namespace standin
