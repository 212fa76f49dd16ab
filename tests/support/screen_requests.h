#pragma once
// The requests a screen made, without those of the verified-original badges under its
// media and texts (the custodian keys and the record's proofs they check), for tests
// that count what a screen sends.
//
//     QCOMPARE(testsupport::screenRequests(a.fake), 1);

#include "fake_service.h"

#include <QLatin1String>

namespace testsupport {

inline int screenRequests(const standin::FakeService &fake) {
    int n = 0;
    for (const standin::ReceivedRequest &r : fake.requests())
        if (!r.path.startsWith(QLatin1String("/v1/bequora/trust/custodian")) &&
            !r.path.startsWith(QLatin1String("/v1/bequora/record/proof/")))
            ++n;
    return n;
}

} // namespace testsupport
