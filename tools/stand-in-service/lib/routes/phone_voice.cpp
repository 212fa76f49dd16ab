// The phone-interview line, voice enrolment and who said what in a helper-assisted
// interview.
//
// The line is kept per account: the numbers the person calls from, the jurisdiction,
// the weekly call times (each with an IANA zone) and whether a passcode is held. The
// passcode itself is never kept or sent back: only a salted SHA-256 of it, so that a
// blank passcode on a later save keeps the one held. Phone interviews count as switched
// on; "Call them now" is offered once the line is set up with a number.
//
// The voice profile counts the samples sent. The speaker review of an interview made
// with a helper ("assisted") is drawn from its answers: each answer's first sentence is
// the person's, its further sentences are held for a check until the person decides,
// and a line of the helper ("B") closes each answer. Decisions and names given to the
// helper are kept per account and interview; "reassemble" makes one story per answer
// with a decision that no earlier call used. An interview by the person alone has
// nothing to sort out.

#include "routes/route_helpers.h"
#include "routes/route_registrar.h"
#include "routes/routes.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <memory>

namespace standin {

namespace {

// Sent with each view of the line, and the same for all accounts.
const QString kServiceNumber = QStringLiteral("+1 385 555 0142");
// The closing line that reviewOf puts after each answer; it is fixed text and does not come from
// the interview.
const QString kHelperLine = QStringLiteral("Go on \u2014 tell them a bit more about that.");

// A default-made line stands for an account that has saved nothing: no numbers, no passcode, not
// configured. Salt and hash belong together and are replaced together in saveLine.
struct PhoneLine {
    QStringList numbers;
    QJsonValue jurisdiction = QJsonValue(QJsonValue::Null);
    QJsonArray schedule;
    QByteArray passcodeSalt;
    QByteArray passcodeHash; // empty: no passcode held
    bool configured = false;
};

// What the person has decided about one interview. Segments and names use keys of the same shape
// but sit in separate maps, so segment "1" and a speaker labelled "1" cannot collide. Turns are
// only added to `reassembled`, which is what stops a second story from the same turn.
struct SpeakerDecisions {
    QHash<QString, bool> segments; // "<turn>/<segment>" -> the person's words
    QHash<QString, QString> names; // "<turn>/<label>" -> the name given
    QSet<int> reassembled;         // turns already made into stories
    QList<QJsonObject> kept;       // other speakers' words kept as memories
};

// Only a count is held; the sound itself is not stored here.
struct VoiceProfile {
    int samples = 0;
};

// The handlers reach these maps with operator[], so the first request of an account makes its
// default entry. A reference taken that way must not be held across another insertion into the
// same map.
struct PhoneVoiceData {
    QHash<QString, PhoneLine> lines;                          // by user id
    QHash<QString, VoiceProfile> voices;                      // by user id
    QHash<QString, QHash<QString, SpeakerDecisions>> reviews; // by user id, then interview id
};

// Hands each field to the visitor by name and by non-const reference, so a visitor can read the
// value or fill it. A field added to the struct stays unknown to visitors until it is listed here
// too; the same goes for the overloads below.
template <typename Fields>
void describe(Fields &f, PhoneLine &l) {
    f("numbers", l.numbers);
    f("jurisdiction", l.jurisdiction);
    f("schedule", l.schedule);
    f("passcode_salt", l.passcodeSalt);
    f("passcode_hash", l.passcodeHash);
    f("configured", l.configured);
}

template <typename Fields>
void describe(Fields &f, SpeakerDecisions &d) {
    f("segments", d.segments);
    f("names", d.names);
    f("reassembled", d.reassembled);
    f("kept", d.kept);
}

template <typename Fields>
void describe(Fields &f, VoiceProfile &v) {
    f("samples", v.samples);
}

template <typename Fields>
void describe(Fields &f, PhoneVoiceData &d) {
    f("lines", d.lines);
    f("voices", d.voices);
    f("reviews", d.reviews);
}

// The salt goes before the UTF-8 bytes of the passcode. Changing that order or the hash would make
// each digest already held useless, as the passcode cannot be had back to compute it anew.
QByteArray passcodeDigest(const QByteArray &salt, const QString &passcode) {
    return QCryptographicHash::hash(salt + passcode.toUtf8(), QCryptographicHash::Sha256);
}

// The view shows whether a passcode is held, never the salt or the hash. "flag" can be false on a
// configured line, because saveLine accepts an empty list of numbers.
QJsonObject lineJson(const PhoneLine &line) {
    const bool callable = line.configured && !line.numbers.isEmpty();
    return QJsonObject{{"configured", line.configured},
                       {"enabled", true},
                       {"flag", callable},
                       {"service_number", kServiceNumber},
                       {"phone_numbers", QJsonArray::fromStringList(line.numbers)},
                       {"jurisdiction", line.jurisdiction},
                       {"schedule", line.schedule},
                       {"has_passcode", !line.passcodeHash.isEmpty()}};
}

// Both ends are included. The whole-number test comes first because toInt() gives 0 for text, so
// "abc" would otherwise pass for an hour.
bool wholeIn(const QJsonValue &v, int low, int high) {
    return isWholeNumber(v) && v.toInt() >= low && v.toInt() <= high;
}

// Checks a call time; empty when it is good, else the refusal's text.
QString slotProblem(const QJsonValue &value) {
    // toObject() on anything but an object gives an empty one, so this is harmless before the type
    // check on the next line.
    const QJsonObject slot = value.toObject();
    if (!value.isObject()) return QStringLiteral("Each call time must be an object.");
    if (!wholeIn(slot.value("weekday"), 0, 6)) return QStringLiteral("\"weekday\" must be 0 (Monday) to 6 (Sunday).");
    if (!wholeIn(slot.value("hour"), 0, 23)) return QStringLiteral("\"hour\" must be 0 to 23.");
    if (!wholeIn(slot.value("minute"), 0, 59)) return QStringLiteral("\"minute\" must be 0 to 59.");
    const QString tz = slot.value("tz").toString();
    // A missing or non-text zone reads as an empty string and is refused before a zone is built
    // from it. The validity test turns away names the system's zone data does not know.
    if (tz.isEmpty() || !QTimeZone(tz.toUtf8()).isValid())
        return QStringLiteral("\"tz\" must be a time zone such as \"America/Denver\".");
    return {};
}

// Works in two halves: each part of the body is checked first, and only then is the line written.
// A refusal at any point leaves the held line as it was, so new checks belong above the first
// assignment.
Reply saveLine(PhoneLine &line, const QJsonObject &body) {
    const QJsonValue numbers = body.value("phone_numbers");
    if (!numbers.isArray()) return bad(QStringLiteral("\"phone_numbers\" must be a list."));
    QStringList parsed;
    // An optional plus, then 3 to 20 digits, spaces, brackets, hyphens or dots. The length counts
    // characters and not digits: "+1 385 555 0142" has 14 after the plus.
    static const QRegularExpression phone(QStringLiteral("^\\+?[0-9 ()\\-.]{3,20}$"));
    for (const QJsonValue &n : numbers.toArray()) {
        if (!n.isString() || !phone.match(n.toString().trimmed()).hasMatch())
            return bad(QStringLiteral("That does not look like a phone number: %1").arg(n.toString()));
        // Numbers are kept as typed apart from the outer spaces, in the order sent; the first one
        // is the number call-now reports.
        parsed << n.toString().trimmed();
    }
    const QJsonValue passcode = body.value("passcode");
    static const QRegularExpression digits(QStringLiteral("^[0-9]{4,8}$"));
    // Leaving the key out is what keeps the held passcode. Null is refused because it is not text,
    // and an empty string because it has no digits.
    if (!passcode.isUndefined() && (!passcode.isString() || !digits.match(passcode.toString()).hasMatch()))
        return bad(QStringLiteral("The passcode must be 4 to 8 digits."));
    // A first save must bring a passcode, so a line configured through here has one.
    if (passcode.isUndefined() && line.passcodeHash.isEmpty())
        return bad(QStringLiteral("Choose a passcode of 4 to 8 digits."));
    const QJsonValue jurisdiction = body.value("jurisdiction");
    // Two capitals, then optionally a hyphen and one to three capitals or digits: "US" and "US-UT"
    // pass, "us-ut" does not.
    static const QRegularExpression state(QStringLiteral("^[A-Z]{2}(-[A-Z0-9]{1,3})?$"));
    if (!jurisdiction.isNull() && !jurisdiction.isUndefined() &&
        (!jurisdiction.isString() || !state.match(jurisdiction.toString()).hasMatch()))
        return bad(QStringLiteral("Give the state as a code such as US-UT."));
    const QJsonValue schedule = body.value("schedule");
    if (!schedule.isArray()) return bad(QStringLiteral("\"schedule\" must be a list."));
    // The first bad call time refuses the whole save. An empty schedule is accepted and clears the
    // weekly calls.
    for (const QJsonValue &slot : schedule.toArray())
        if (const QString problem = slotProblem(slot); !problem.isEmpty()) return bad(problem);

    line.numbers = parsed;
    // Missing and null both end as null, so a save without a jurisdiction clears the one held.
    // Only the passcode survives being left out.
    line.jurisdiction = jurisdiction.isString() ? jurisdiction : QJsonValue(QJsonValue::Null);
    line.schedule = schedule.toArray();
    if (passcode.isString()) {
        // A new passcode gets a new salt, which must be set before the digest is taken because the
        // digest reads it. The hex text is decoded, so raw bytes are stored and hashed.
        line.passcodeSalt = QByteArray::fromHex(randomHex(16).toLatin1());
        line.passcodeHash = passcodeDigest(line.passcodeSalt, passcode.toString());
    }
    line.configured = true;
    return Reply::json(200, lineJson(line));
}

// The seconds are a fixed figure, not a sum: one sample and four samples both report 15.
QJsonObject profileJson(const VoiceProfile &v) {
    return QJsonObject{{"enrolled", v.samples > 0}, {"sample_seconds", v.samples > 0 ? 15 : 0}, {"samples", v.samples}};
}

QStringList sentencesOf(const QString &text) {
    // The lookbehind cuts at the white space and leaves the mark with its sentence: "We moved. It
    // rained!" gives "We moved." and "It rained!". An abbreviation followed by a space is cut too,
    // and text without an end mark stays one sentence.
    static const QRegularExpression end(QStringLiteral("(?<=[.!?])\\s+"));
    QStringList out;
    for (const QString &s : text.split(end, Qt::SkipEmptyParts))
        if (!s.trimmed().isEmpty()) out << s.trimmed();
    return out;
}

// key(2, "1") gives "2/1" for a segment and key(2, "B") gives "2/B" for a speaker. The turn must
// stay in front of the first slash, because reassemble reads it back from there.
QString key(int turn, const QString &what) { return QString::number(turn) + QLatin1Char('/') + what; }

// The review of one interview under the decisions taken so far.
QJsonObject reviewOf(const QJsonObject &interview, const SpeakerDecisions &d, const VoiceProfile &voice) {
    QJsonArray answers;
    QJsonArray held;
    const QString mode = interview.value("mode").toString();
    // Phone interviews are sorted in the same way as assisted ones. For any other mode the loop
    // below does not run, and the reply has empty lists and the voice profile.
    const bool assisted = mode == QLatin1String("assisted") || mode == QLatin1String("phone");
    const QJsonArray turns = interview.value("turns").toArray();
    for (int turn = 0; assisted && turn < turns.size(); ++turn) {
        const QJsonObject t = turns.at(turn).toObject();
        // Interviewer turns are skipped but still counted, so "turn" is the place in the full
        // list. If turn 0 is a question and turn 1 the answer, the review and the decisions both
        // say 1.
        if (t.value("role") == QLatin1String("interviewer")) continue;
        QStringList sentences = sentencesOf(t.value("text").toString());
        // An answer without text still gets one segment, so that it shows in the review and can be
        // decided on.
        if (sentences.isEmpty()) sentences << QStringLiteral("(a recorded answer)");
        // Only the label "B" is looked up, as the review knows just two speakers: "A", the person,
        // and "B", the helper.
        const QString helperName = d.names.value(key(turn, QStringLiteral("B")));
        QJsonObject helper{{"label", "B"}};
        if (!helperName.isEmpty()) helper.insert("name", helperName);
        QJsonArray segments;
        for (int i = 0; i < sentences.size(); ++i) {
            // The start is spaced by position, five for each sentence, and is not measured from a
            // recording: the third sentence has index 2 and start 10.
            QJsonObject s{{"index", i}, {"start", i * 5}, {"text", sentences.at(i)}};
            const auto decided = d.segments.constFind(key(turn, QString::number(i)));
            bool subject = i == 0;
            // Without a decision the first sentence is the person's and later ones are held and
            // marked as not theirs. A decision overrides both, even for the first sentence. With
            // three sentences in turn 1 and only "1/1" decided as true, segments 0 and 1 are the
            // person's and segment 2 is held.
            if (i > 0 && decided == d.segments.constEnd()) {
                s.insert("held", true);
                held.append(QJsonObject{{"turn", turn}, {"segment", i}});
            } else if (decided != d.segments.constEnd()) {
                subject = *decided;
            }
            s.insert("is_subject", subject);
            // Once the helper has a name, it appears on each sentence not counted as the person's,
            // and that includes sentences still held.
            if (!subject && !helperName.isEmpty()) s.insert("speaker_name", helperName);
            segments.append(s);
        }
        // The helper's line takes the next index, so after three sentences it has index 3 and
        // start 15. It has no "is_subject" or "held" entry and never joins the held list.
        QJsonObject line{{"index", sentences.size()}, {"start", sentences.size() * 5}, {"text", kHelperLine}};
        if (!helperName.isEmpty()) line.insert("speaker_name", helperName);
        segments.append(line);
        answers.append(QJsonObject{{"turn", turn},
                                   {"speakers", QJsonArray{QJsonObject{{"label", "A"}, {"is_subject", true}}, helper}},
                                   {"segments", segments}});
    }
    return QJsonObject{{"answers", answers}, {"held", held}, {"voice", profileJson(voice)}};
}

} // namespace

void addPhoneVoiceRoutes(RouteRegistrar &r) {
    // One object is shared: the registrar gets it under a fixed name, and the handlers below
    // capture the pointer by value, which keeps the data alive after this function returns.
    auto data = std::make_shared<PhoneVoiceData>();
    r.keep("phone-voice", data);

    // ---- the phone line
    r.get("/v1/bequora/phone/line",
          [data](const SignedInCall &call) { return Reply::json(200, lineJson(data->lines[call.account.userId])); });
    r.put("/v1/bequora/phone/line", [data](const SignedInCall &call) {
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        // Looking up the account makes its line if there is none. A refused save then leaves that
        // default line, which still reads as not configured.
        return saveLine(data->lines[call.account.userId], *body);
    });
    r.post("/v1/bequora/phone/call-now", [data](const SignedInCall &call) {
        const PhoneLine &line = data->lines[call.account.userId];
        if (!line.configured || line.numbers.isEmpty())
            return conflict(QStringLiteral("Set up the line with a number first."));
        // No call is placed here; the reply only names the first saved number.
        return Reply::json(200, QJsonObject{{"ok", true}, {"calling", line.numbers.first()}});
    });

    // ---- the voice profile
    r.get("/v1/bequora/voice", [data](const SignedInCall &call) {
        return Reply::json(200, profileJson(data->voices[call.account.userId]));
    });
    r.post("/v1/bequora/voice/enroll", [data](const SignedInCall &call) {
        const MultipartPart *sample = call.request.part("sample");
        if (!sample || sample->body.isEmpty()) return bad(QStringLiteral("Send a voice sample as \"sample\"."));
        // The kind is judged from the declared content type and the file name, not from the bytes
        // of the sample.
        if (mediaKindFor(sample->contentType, sample->fileName) != QLatin1String("audio"))
            return bad(QStringLiteral("The sample must be a sound recording."));
        VoiceProfile &v = data->voices[call.account.userId];
        // Each accepted upload counts, even when the same sample is sent twice, and the first one
        // makes the profile enrolled.
        ++v.samples;
        return Reply::json(200, profileJson(v));
    });

    // ---- who said what
    auto interviewOf = [](const SignedInCall &call) { return byId(call.owner.interviews, call.param("id")); };
    r.get("/v1/bequora/interviews/{id}/speakers", [data, interviewOf](const SignedInCall &call) {
        const QJsonObject *interview = interviewOf(call);
        if (!interview) return notFound(QStringLiteral("Interview not found."));
        const QString uid = call.account.userId;
        return Reply::json(200, reviewOf(*interview, data->reviews[uid][call.param("id")], data->voices[uid]));
    });
    r.post("/v1/bequora/interviews/{id}/speakers/confirm", [data, interviewOf](const SignedInCall &call) {
        if (!interviewOf(call)) return notFound(QStringLiteral("Interview not found."));
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        const QJsonValue turn = body->value("turn");
        const QJsonValue segment = body->value("segment");
        const QJsonValue speaker = body->value("speaker");
        const QJsonValue name = body->value("speaker_name");
        const QJsonValue by = body->value("by");
        if (!isWholeNumber(turn)) return bad(QStringLiteral("\"turn\" must be a whole number."));
        if (!body->value("is_subject").isBool()) return bad(QStringLiteral("\"is_subject\" must be true or false."));
        // The value has to be one of these two, but it is only checked and does not go into the
        // decisions.
        if (by != QJsonValue("helper") && by != QJsonValue("subject"))
            return bad(QStringLiteral("\"by\" must be \"helper\" or \"subject\"."));
        // A missing segment is fine and means that no sentence is decided by this call; null is
        // refused.
        if (!segment.isUndefined() && !isWholeNumber(segment))
            return bad(QStringLiteral("\"segment\" must be a whole number."));
        if (!speaker.isUndefined() && !speaker.isString()) return bad(QStringLiteral("\"speaker\" must be text."));
        if (!name.isUndefined() && (!name.isString() || name.toString().trimmed().isEmpty()))
            return bad(QStringLiteral("\"speaker_name\" must be a name."));
        SpeakerDecisions &d = data->reviews[call.account.userId][call.param("id")];
        // A later decision on the same sentence replaces the earlier one, so the person can change
        // their mind.
        if (isWholeNumber(segment))
            d.segments.insert(key(turn.toInt(), QString::number(segment.toInt())), body->value("is_subject").toBool());
        // A name is stored only along with a speaker label. Turn 1, speaker "B" is kept under
        // "1/B", where reviewOf finds it, so a name holds for one answer and not for the whole
        // interview.
        if (speaker.isString() && name.isString())
            d.names.insert(key(turn.toInt(), speaker.toString()), name.toString().trimmed());
        return Reply::json(200, QJsonObject{{"ok", true}});
    });
    r.post("/v1/bequora/interviews/{id}/other-speaker", [data, interviewOf](const SignedInCall &call) {
        if (!interviewOf(call)) return notFound(QStringLiteral("Interview not found."));
        const auto body = call.body();
        if (!body) return bad(kNeedObject);
        if (!isWholeNumber(body->value("turn")) || !body->value("speaker").isString() ||
            body->value("name").toString().trimmed().isEmpty())
            return bad(QStringLiteral("Send \"turn\", \"speaker\" and \"name\"."));
        QJsonObject memory{{"id", newId("mem")},
                           {"turn", body->value("turn")},
                           {"speaker", body->value("speaker")},
                           {"name", body->value("name").toString().trimmed()}};
        // Each call adds another entry, even for the same speaker and turn. The name given here
        // does not go into the names that the review shows.
        data->reviews[call.account.userId][call.param("id")].kept << memory;
        return Reply::json(200, memory);
    });
    r.post("/v1/bequora/interviews/{id}/reassemble", [data, interviewOf](const SignedInCall &call) {
        const QJsonObject *interview = interviewOf(call);
        if (!interview) return notFound(QStringLiteral("Interview not found."));
        SpeakerDecisions &d = data->reviews[call.account.userId][call.param("id")];
        // Several decided sentences of one turn fall together: "1/1", "1/2" and "3/0" give the
        // turns 1 and 3. A turn for which only a name was given is not among them.
        QSet<int> decidedTurns;
        for (auto it = d.segments.constBegin(); it != d.segments.constEnd(); ++it)
            decidedTurns.insert(it.key().section(QLatin1Char('/'), 0, 0).toInt());
        // A set has no fixed order, so the turns are sorted to give the stories in the order of
        // the interview.
        QList<int> turns(decidedTurns.begin(), decidedTurns.end());
        std::sort(turns.begin(), turns.end());
        QJsonArray stories;
        for (int turn : turns) {
            // A turn gives a story once. Repeating the call without new decisions returns an empty
            // list, and a later decision on a used turn does not bring a second story.
            if (d.reassembled.contains(turn)) continue;
            d.reassembled.insert(turn);
            stories.append(QJsonObject{
                {"id", newId("sto")},
                {"title", interview->value("chapter_label").toString() + QStringLiteral(" \u2014 in your own words")},
                {"turn", turn}});
        }
        return Reply::json(200, QJsonObject{{"stories", stories}});
    });
}

} // namespace standin
