#pragma once
// The coder's table of cases (coder_cases.cpp).

#include <QByteArray>
#include <QList>
#include <QString>

struct CoderCase {
    const char *name;
    QString text;
    QByteArray expected; // compact JSON, members in order
};

QList<CoderCase> coderCases();
