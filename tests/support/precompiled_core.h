#pragma once
// The headers that nearly every test program includes, precompiled once for each
// group of programs that compile alike (tests/CMakeLists.txt). Qt, QCoro and the
// standard library only, plus the coroutine driver: what changes seldom. Each program
// still includes what it uses, so it builds the same without this header.

#include "support/run_task.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
