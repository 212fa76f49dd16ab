#pragma once
// The memories product's shell.

#include <QWidget>

class KestruneShell : public QWidget {
    Q_OBJECT
public:
    explicit KestruneShell(QWidget *parent = nullptr);
};
